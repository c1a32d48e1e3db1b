#pragma once

#include <string_view>

#include "session/event_pump.h"
#include "session/session_view.h"

namespace updater {

class SessionHost;

// What a window is to the session host: the controls the session shows
// (SessionView), the event pump that runs while a request waits, and the
// error box. The window hands its timer's ticks, its clicks and its first
// paint to the host; everything of the session itself is the host's.
class SessionWindow : public SessionView {
 public:
  virtual EventPump& event_pump() = 0;
  // Shows `message` in the window's error box once the event being handled
  // is done, so that the ticks go on while the box is open.
  virtual void report_error(std::u16string_view message) = 0;
  // Binds the window's timer, clicks and first paint to `host`, arms the
  // timer at the host's interval and runs the start sequence. `host` must
  // outlive the window's event loop.
  virtual void attach(SessionHost& host) = 0;
  // Shows the window and runs the event loop until the application ends;
  // returns the exit status.
  virtual int run() = 0;
};

}  // namespace updater
