#pragma once

#include <string>
#include <string_view>

namespace updater {

enum class Message {
  kCloseCaption,
  kAccessing,
  kAccessFailed,
  kSelectGame,
  kChecking,
  kNoUpdate,
  kMissingFiles,
  kUpToDate,
  kUpdateAvailable,
  // An update applies but no browser took the download page: the first line
  // of kUpdateAvailable, then a request to open the address shown below it.
  kUpdateAvailableOpenByHand,
};

// first, CR LF, second; both used as they are.
std::u16string line_add(std::u16string_view first, std::u16string_view second);

// The entry's text in Japanese when `language_code` is exactly "ja", in
// English otherwise; lines joined by CR LF.
std::u16string message_text(Message message, std::u16string_view language_code);

}  // namespace updater
