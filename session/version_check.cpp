#include "session/version_check.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/delimited.h"
#include "protocol/file_present.h"
#include "session/messages.h"

namespace updater {

namespace {

// The server offers no update for the chosen game.
constexpr std::u16string_view kNone = u"none";

// Index of the first group whose names are all present, if any. Names are
// tested in their order and a group stops at its first missing name; a group
// without names has nothing missing and is complete.
std::optional<std::size_t> first_complete_group(std::u16string_view answer) {
  const std::vector<std::u16string> groups = split_delimited(answer, u'|');
  for (std::size_t index = 0; index < groups.size(); ++index) {
    bool complete = true;
    for (const std::u16string& name : split_delimited(groups[index], u',')) {
      if (!file_present(name)) {
        complete = false;
        break;
      }
    }
    if (complete) return index;
  }
  return std::nullopt;
}

}  // namespace

VersionCheck::VersionCheck(SessionValues& values, SessionView& view, Query get_necessary_files,
                           Browser& browser)
    : values_(values),
      view_(view),
      get_necessary_files_(std::move(get_necessary_files)),
      browser_(browser) {}

void VersionCheck::Enable_Check() {
  values_.ResponseText = get_necessary_files_();
  const std::u16string& answer = values_.ResponseText;
  const auto show = [this](Message message) {
    view_.SetStatusText(message_text(message, values_.LanguageCode));
  };

  if (answer == kFalse) {
    show(Message::MsgAccessFailed);
    return;
  }
  if (answer == kNone) {
    show(Message::MsgNoUpdate);
    return;
  }
  const std::optional<std::size_t> group = first_complete_group(answer);
  if (!group) {
    show(Message::MsgMissingFiles);
  } else if (*group == 0) {
    show(Message::MsgLatest);
  } else {
    // The status comes first, so the window reads right while the browser starts.
    show(Message::MsgDownload);
    browser_.open_url(values_.BaseUrl + u"/download.php?sid=" + values_.SessionId);
  }
}

}  // namespace updater
