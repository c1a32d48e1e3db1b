#pragma once

#include <functional>
#include <string>

#include "protocol/server/session_values.h"
#include "session/browser.h"
#include "session/session_view.h"

namespace updater {

// Finds which released version of the chosen game is in the current folder,
// shows the outcome, and opens the download page when an update applies.
class VersionCheck {
 public:
  using Query = std::function<std::u16string()>;

  VersionCheck(SessionValues& values, SessionView& view, Query query_file_groups, Browser& browser);

  // Returns the file-groups answer the outcome rests on, or "False".
  std::u16string check_installed_version();

 private:
  void show_outcome(const std::u16string& answer);
  void hand_off_download_page();

  SessionValues& values_;
  SessionView& view_;
  Query query_file_groups_;
  Browser& browser_;
};

}  // namespace updater
