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

  void check_installed_version();

 private:
  // Queries the file groups and sets the status to the outcome.
  void show_outcome();
  SessionValues& values_;
  SessionView& view_;
  Query query_file_groups_;
  Browser& browser_;
};

}  // namespace updater
