#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace updater::win32::testing {

// The status run_loop() gives when its watchdog ended a loop that hung.
inline constexpr int kLoopHung = 99;

// Runs the program's message loop with `action` as its first event. A quit
// gives its status (0); a watchdog ends a loop that hangs with kLoopHung.
int run_loop(HWND window, const std::function<void()>& action,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace updater::win32::testing
