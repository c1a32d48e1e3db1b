#pragma once

#include <windows.h>

#include "session/event_pump.h"

namespace updater::win32 {

// The window's wait hook: while a query waits on the network, the thread's
// messages are handled as the message loop handles them (repaints, the close
// button, Escape, WM_CLOSE), except WM_TIMER, which stays in the queue until
// the step that made the request has returned, so that no two ticks overlap.
// The pointer over the window shows IDC_APPSTARTING meanwhile.
class MessagePump : public EventPump {
 public:
  MessagePump() = default;
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // The window whose dialog keys work during the wait and over which the
  // pointer shows the busy shape.
  void set_window(HWND window) { window_ = window; }

  WaitVerdict while_waiting() override;

  void step_ended() override;
  void abandon() override { abandon_ = true; }
  // True from the first wait of a step until it has returned.
  bool busy() const { return busy_; }

 private:
  void pump_range(UINT first, UINT last);

  HWND window_ = nullptr;
  bool abandon_ = false;
  bool busy_ = false;
};

// Lets the window under the pointer choose the pointer's shape again, so that
// a change of the busy state shows without waiting for the pointer to move.
void refresh_cursor(HWND window);

}  // namespace updater::win32
