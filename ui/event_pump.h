#pragma once

#include "protocol/http/wait_hook.h"

namespace updater {

// The window's wait hook: while a query waits on the network, the window
// goes on handling its events (repaints, exposes, the close button, Escape,
// the window manager's close) and the pointer shows that the updater is busy.
// The tick timer does not fire meanwhile: Qt never delivers a timer's event
// again while its handler runs, and the window drops a tick that would
// overlap another.
class EventPump : public WaitHook {
 public:
  EventPump() = default;
  ~EventPump() override;
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  WaitVerdict while_waiting() override;

  // The step that made the requests has returned: the pointer goes back to
  // normal.
  void step_ended();
  // The application is ending: the request that waits now, and any later one,
  // is given up.
  void abandon() { abandon_ = true; }

 private:
  void hide_busy_cursor();

  bool abandon_ = false;
  bool busy_cursor_shown_ = false;
};

}  // namespace updater
