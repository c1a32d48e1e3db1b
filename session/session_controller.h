#pragma once

#include <string>

#include "protocol/server/session_values.h"
#include "session/session_state.h"
#include "session/session_steps.h"
#include "session/session_view.h"

namespace updater {

// The spine of one update session: the start sequence at window creation,
// then one state-machine step per timer tick, and the OK press. The
// single-instance guard was taken before the window was made: a copy it
// refused never gets this far.
class SessionController {
 public:
  SessionController(SessionValues& values, SessionView& view, SessionSteps& steps);

  void start();
  void tick();
  void confirm_game();

  const SessionValues& values() const { return values_; }
  const SessionState& state() const { return state_; }

 private:
  using Query = std::u16string (SessionSteps::*)();

  void log_in();
  // Runs one step that asks the server and keeps its answer as the last one.
  const std::u16string& run_query(Query query);

  SessionValues& values_;
  SessionView& view_;
  SessionSteps& steps_;
  SessionState state_;
};

}  // namespace updater
