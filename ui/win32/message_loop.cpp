#include "ui/win32/message_loop.h"

namespace updater::win32 {

int run_message_loop(HWND window) {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    // -1: the loop itself failed; there is nothing left to run.
    if (got == -1) return 0;
    if (window != nullptr && ::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace updater::win32
