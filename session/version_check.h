#pragma once

#include <functional>
#include <string>

#include "protocol/session_values.h"
#include "session/browser.h"
#include "session/session_view.h"

namespace updater {

// Finds which released version of the chosen game is in the current folder,
// shows the outcome, and opens the download page when an update applies.
class VersionCheck {
 public:
  using Query = std::function<std::u16string()>;

  VersionCheck(SessionValues& values, SessionView& view, Query get_necessary_files,
               Browser& browser);

  void Enable_Check();

 private:
  SessionValues& values_;
  SessionView& view_;
  Query get_necessary_files_;
  Browser& browser_;
};

}  // namespace updater
