#pragma once

#include <chrono>
#include <memory>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/session_controller.h"
#include "session/session_state.h"
#include "session/session_steps.h"
#include "session/session_window.h"

namespace updater {

// The time between two ticks of the session's state machine.
inline constexpr std::chrono::milliseconds kTickInterval{1000};

// Hosts one update session in a window: owns the HTTP client, the steps and
// the controller, and does for either window what a run needs around them.
// - A tick that falls due while another handler of the host runs (a step
//   waiting on the network lets the window handle its events) is dropped, as
//   a blocked thread merges the ticks it misses into one: steps never overlap.
// - A close gives up the request that waits and every later one.
// - An error that escapes a handler goes to the window's error report; a
//   request given up because of a close ends quietly.
// - The HTTP and TLS libraries load once the window's first picture is on
//   screen.
class SessionHost {
 public:
  // Builds the client, hands it the window's event pump and makes the steps;
  // `values` and `window` must outlive the host.
  SessionHost(SessionValues& values, SessionWindow& window, const SessionStepsFactory& make_steps,
              std::chrono::milliseconds tick_interval = kTickInterval);
  ~SessionHost();
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  std::chrono::milliseconds tick_interval() const { return tick_interval_; }

  // The window's handlers; none lets an error escape.
  void start();
  void tick();
  void confirm_game();
  void close();
  void first_paint_done();

  bool closed() const { return closed_; }
  const SessionState& state() const { return controller_.state(); }

 private:
  template <typename Handler>
  void run(Handler&& handler) noexcept;

  SessionWindow& window_;
  std::chrono::milliseconds tick_interval_;
  // True while a handler runs, nested ones included.
  bool busy_ = false;
  bool closed_ = false;
  bool painted_ = false;
  // Declared before the steps that keep a reference to it.
  HttpClient client_;
  std::unique_ptr<SessionSteps> steps_;
  SessionController controller_;
};

}  // namespace updater
