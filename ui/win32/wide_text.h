#pragma once

#include <windows.h>

#include <string>

namespace updater::win32 {

// wchar_t is UTF-16 on Windows: the core's text passes to the system's wide
// functions unchanged.
inline const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The text of a window or control.
inline std::u16string window_text(HWND window) {
  std::u16string text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, u'\0');
  const int length = ::GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()),
                                      static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

}  // namespace updater::win32
