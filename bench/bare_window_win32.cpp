// The floor of the Windows start-up benchmark: a bare Win32 window of the
// updater's size with one label in the status label's font, and libcurl
// (with OpenSSL, from the same static libraries as the updater) initialised,
// as any program of this kind pays for them before its own code runs.
//
//   bare_window_win32 [TEXT]
//
// Writes one line on its standard output once the window is on screen.

#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "ui/win32/ui_font.h"
#include "ui/window_layout.h"

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR text, int show_command) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = L"BareWindow";
  if (!::RegisterClassExW(&window_class)) return 1;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  RECT frame{0, 0, updater::layout::kClientWidth, updater::layout::kClientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND window = ::CreateWindowExW(0, L"BareWindow", L"Bare window", style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, instance, nullptr);
  const updater::layout::ControlLayout& status =
      updater::layout::control_layout(updater::layout::Control::kStatusLabel);
  HWND label = ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT,
                                 status.place.left, status.place.top, status.place.width,
                                 status.place.height, window, nullptr, instance, nullptr);
  if (window == nullptr || label == nullptr) return 1;
  const updater::win32::UniqueFont font =
      updater::win32::make_ui_font(status.font_size, ::GetDpiForWindow(window));
  ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
  ::ShowWindow(window, show_command);
  ::UpdateWindow(window);
  std::puts("shown");
  std::fflush(stdout);
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  curl_global_cleanup();
  return static_cast<int>(message.wParam);
}
