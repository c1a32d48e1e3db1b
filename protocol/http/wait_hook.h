#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace updater {

// The longest the HTTP client waits on the network without calling its wait
// hook. Short enough that a window which handles its events in the hook
// repaints and reacts to a click without a delay a person notices.
inline constexpr std::chrono::milliseconds kWaitHookInterval{20};

// What the client does once the hook returns.
enum class WaitVerdict {
  kGoOn,     // keep waiting for the server
  kAbandon,  // give the request up at once
};

// Called by the HTTP client while one of its requests waits on the network
// (connect, TLS handshake, the wait for each byte of the answer), at least
// every kWaitHookInterval, on the thread that made the request. The front end
// implements it to stay alive during a query: a window handles its pending
// events there (repaints, exposes, its close button, keys), except the ticks
// of the timer that drives the session, which wait until the step that made
// the request has returned, so that no two steps ever overlap. (A Qt window
// processes its events and relies on Qt not firing a timer again inside its
// own handler; a Win32 window dispatches its thread's messages with
// PeekMessageW and leaves WM_TIMER in the queue. Either shows the pointer's
// busy shape from the first call until the step has returned.)
//
// Returning kAbandon makes the client close the connection at once and raise
// RequestAbandoned from the request; every later request of that client
// raises it too without sending anything. A window returns it once the player
// has closed it. The hook must not start another request of the same client.
class WaitHook {
 public:
  virtual ~WaitHook() = default;
  virtual WaitVerdict while_waiting() = 0;
};

// A request given up because its wait hook asked for it (the program is
// closing). Not a failure of the server: the query that made the request ends
// with it, leaves no scratch file and no diagnostic line, and the window shows
// no error for it.
class RequestAbandoned : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace updater
