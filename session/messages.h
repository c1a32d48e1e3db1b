#pragma once

#include <string>
#include <string_view>

namespace updater {

enum class Message {
  CaptionClose,
  MsgAccessing,
  MsgAccessFailed,
  MsgSelectGame,
  MsgChecking,
  MsgNoUpdate,
  MsgMissingFiles,
  MsgLatest,
  MsgDownload,
};

// txt1, CR LF, txt2; both used as they are.
std::u16string line_add(std::u16string_view txt1, std::u16string_view txt2);

// The entry's text in Japanese when `language_code` is exactly "ja", in
// English otherwise; lines joined by CR LF.
std::u16string message_text(Message message, std::u16string_view language_code);

}  // namespace updater
