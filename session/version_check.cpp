#include "session/version_check.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/files/file_present.h"
#include "protocol/server/protocol_names.h"
#include "protocol/text/delimited.h"
#include "session/messages.h"

namespace updater {

namespace {

// The server offers no update for the chosen game.
constexpr std::u16string_view kNone = u"none";

// Index of the first group whose names are all present, if any. Names are
// tested in their order and a group stops at its first missing name; a group
// without names has nothing missing and is complete. The whole search is one
// check: each folder is listed at most once, and afresh on the next check.
std::optional<std::size_t> first_complete_group(std::u16string_view answer) {
  PresenceCheck check;
  const std::vector<std::u16string> groups = split_delimited(answer, u'|');
  for (std::size_t index = 0; index < groups.size(); ++index) {
    bool complete = true;
    for (const std::u16string& name : split_delimited(groups[index], u',')) {
      if (!file_present(name, check)) {
        complete = false;
        break;
      }
    }
    if (complete) return index;
  }
  return std::nullopt;
}

}  // namespace

VersionCheck::VersionCheck(SessionValues& values, SessionView& view, Query query_file_groups,
                           Browser& browser)
    : values_(values),
      view_(view),
      query_file_groups_(std::move(query_file_groups)),
      browser_(browser) {}

std::u16string VersionCheck::check_installed_version() {
  std::u16string answer = query_file_groups_();
  show_outcome(answer);
  view_.announce_status();
  return answer;
}

void VersionCheck::show_outcome(const std::u16string& answer) {
  const auto show = [this](Message message) {
    view_.set_status_text(message_text(message, values_.language_code));
  };
  if (answer == kFailureAnswer) {
    show(Message::kAccessFailed);
    return;
  }
  if (answer == kNone) {
    show(Message::kNoUpdate);
    return;
  }
  const std::optional<std::size_t> group = first_complete_group(answer);
  if (!group) {
    show(Message::kMissingFiles);
  } else if (*group == 0) {
    show(Message::kUpToDate);
  } else {
    // The status comes first, so the window reads right while the browser starts.
    show(Message::kUpdateAvailable);
    hand_off_download_page();
  }
}

void VersionCheck::hand_off_download_page() {
  const std::u16string page =
      values_.base_url + std::u16string(kDownloadPagePath.utf16()) + u"?sid=" + values_.session_id;
  // Made once for the whole hand-off: a page that is no web URL reaches no
  // browser.
  const std::optional<BrowserAddress> address = browser_address(page);
  if (!address || !browser_.open_url(*address)) {
    // No browser took the page: the status must not speak of an open
    // browser, and it shows the address for the player to open by hand.
    view_.set_status_text(
        line_add(message_text(Message::kUpdateAvailableOpenByHand, values_.language_code),
                 address ? address->text() : page));
  }
}

}  // namespace updater
