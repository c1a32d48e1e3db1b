#include "ui/win32/message_pump.h"

#include "ui/win32/message_loop.h"

namespace updater::win32 {

WaitVerdict MessagePump::while_waiting() {
  // Shown from the first wait on, so that a query which is answered at once
  // does not make the pointer flicker.
  if (!busy_) {
    busy_ = true;
    refresh_cursor(window_);
  }
  // Everything below WM_TIMER and everything above it: the tick waits.
  pump_range(0, WM_TIMER - 1);
  pump_range(WM_TIMER + 1, 0xFFFFFFFF);
  return abandon_ ? WaitVerdict::kAbandon : WaitVerdict::kGoOn;
}

void MessagePump::pump_range(UINT first, UINT last) {
  MSG message{};
  while (!abandon_ && ::PeekMessageW(&message, nullptr, first, last, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The thread's loop is ending: it gets its quit back, and the request
      // is given up as on a close.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      abandon_ = true;
      return;
    }
    dispatch_message(window_, message);
  }
}

void MessagePump::step_ended() {
  if (!busy_) return;
  busy_ = false;
  refresh_cursor(window_);
}

void refresh_cursor(HWND window) {
  POINT at{};
  if (window == nullptr || !::GetCursorPos(&at)) return;
  HWND under = ::WindowFromPoint(at);
  if (under == nullptr || (under != window && !::IsChild(window, under))) return;
  const LRESULT hit = ::SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
  ::SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

}  // namespace updater::win32
