#pragma once

#include "session/event_pump.h"

namespace updater {

// The window's wait hook: while a query waits on the network, the window
// goes on handling its events (repaints, exposes, the close button, Escape,
// the window manager's close) and the pointer shows that the updater is busy.
// The tick timer does not fire meanwhile: Qt never delivers a timer's event
// again while its handler runs, and the session host drops a tick that would
// overlap another.
class QtEventPump : public EventPump {
 public:
  QtEventPump() = default;
  ~QtEventPump() override;
  QtEventPump(const QtEventPump&) = delete;
  QtEventPump& operator=(const QtEventPump&) = delete;

  WaitVerdict while_waiting() override;
  void step_ended() override;
  void abandon() override { abandon_ = true; }

 private:
  void hide_busy_cursor();

  bool abandon_ = false;
  bool busy_cursor_shown_ = false;
};

}  // namespace updater
