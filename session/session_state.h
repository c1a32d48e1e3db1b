#pragma once

namespace updater {

// Where the timer's state machine stands. The values are fixed by the design;
// the state only ever moves forward.
enum class TickState {
  kCreated = 0,         // nothing has run yet; the next tick starts the login
  kLoginStarted = 3,    // the login has run; waiting for it to succeed and a game to be confirmed
  kCheckAnnounced = 5,  // the checking message is shown; the next tick runs the check
  kCheckStarted = 7,    // the check has run; later ticks do nothing
};

// The controller's own flags. None is ever reset during a run.
struct SessionState {
  TickState tick_state = TickState::kCreated;
  // All three login queries succeeded.
  bool login_done = false;
  // The player chose a game and pressed OK.
  bool game_confirmed = false;
};

}  // namespace updater
