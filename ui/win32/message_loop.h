#pragma once

#include <windows.h>

namespace updater::win32 {

// Runs the thread's message loop until the application is terminated and
// returns the exit status (0). The dialog keys of `window` work as in a
// dialog: Tab and Shift+Tab move between its tab stops, the arrow keys go to
// the focused control, Enter arrives as IDOK and Escape as IDCANCEL.
int run_message_loop(HWND window);

// Handles one message as the loop does: the dialog keys of `window` first,
// then the message's own window.
void dispatch_message(HWND window, MSG& message);

}  // namespace updater::win32
