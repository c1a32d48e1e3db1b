#include "ui/win32/message_loop.h"

namespace updater::win32 {

void dispatch_message(HWND window, MSG& message) {
  if (window != nullptr && ::IsDialogMessageW(window, &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

int run_message_loop(HWND window) {
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    // -1: the loop itself failed; there is nothing left to run.
    if (got == -1) return 0;
    dispatch_message(window, message);
  }
}

}  // namespace updater::win32
