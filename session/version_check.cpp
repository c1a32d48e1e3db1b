#include "session/version_check.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/files/file_present.h"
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

void VersionCheck::check_installed_version() {
  show_outcome();
  view_.announce_status();
}

void VersionCheck::show_outcome() {
  values_.response_text = query_file_groups_();
  const std::u16string& answer = values_.response_text;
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
    const std::u16string page = values_.base_url + u"/download.php?sid=" + values_.session_id;
    const std::u16string address = browser_address(page).value_or(page);
    if (!browser_.open_url(address)) {
      // No browser took the page: the status must not speak of an open
      // browser, and it shows the address for the player to open by hand.
      view_.set_status_text(line_add(
          message_text(Message::kUpdateAvailableOpenByHand, values_.language_code), address));
    }
  }
}

}  // namespace updater
