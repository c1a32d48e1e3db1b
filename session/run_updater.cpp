#include "session/run_updater.h"

#include "session/session_host.h"

namespace updater {

int run_updater(InstanceGuard& guard, SessionValues& values,
                const SessionWindowFactory& make_window, const SessionStepsFactory& make_steps) {
  if (!guard.acquire()) return 0;
  const std::unique_ptr<SessionWindow> window = make_window();
  // Declared after the window, so it goes first: the client lets go of the
  // window's event pump before the window is gone.
  SessionHost host(values, *window, make_steps);
  window->attach(host);
  return window->run();
}

}  // namespace updater
