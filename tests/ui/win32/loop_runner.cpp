/*
 * Runs the program's message loop for a test, with a thread timer that calls `action` once the
 * loop is running and a watchdog timer that posts a quit with kLoopHung after `limit`.
 */
#include "tests/ui/win32/loop_runner.h"

#include "ui/win32/message_loop.h"

namespace updater::win32::testing {

int run_loop(HWND window, const std::function<void()>& action, std::chrono::milliseconds limit) {
  // Static because a capture-free timer callback cannot reach the caller's action; each call
  // overwrites it.
  static std::function<void()> first;
  first = action;
  const UINT_PTR start = ::SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    // The timer kills itself first, so the action runs only once.
    if (first) first();
  });
  const UINT_PTR watchdog =
      ::SetTimer(nullptr, 0, static_cast<UINT>(limit.count()),
                 [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(kLoopHung); });
  const int status = run_message_loop(window);
  ::KillTimer(nullptr, start);
  ::KillTimer(nullptr, watchdog);
  return status;
}

}  // namespace updater::win32::testing
