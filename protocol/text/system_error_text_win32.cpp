#include "protocol/text/system_error_text.h"

#include <windows.h>

#include <string>

namespace updater {

namespace {

// Frees what FormatMessageW allocated.
struct LocalText {
  wchar_t* text = nullptr;
  ~LocalText() {
    if (text != nullptr) ::LocalFree(text);
  }
};

bool is_trailing_junk(wchar_t c) {
  return c == L'\r' || c == L'\n' || c == L' ' || c == L'.' || c == L'\u3002';
}

}  // namespace

std::string system_error_text(unsigned long code) {
  // The wide form gives the text as UTF-16 whatever the ANSI code page;
  // the narrow form (and std::system_category) would give it in that page,
  // which is not UTF-8 on a Japanese system.
  LocalText message;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message.text), 0, nullptr);
  std::wstring text = length != 0 ? std::wstring(message.text, length) : std::wstring();
  // The system's texts end in ".\r\n" (or "\u3002\r\n"); an error message goes on after them.
  while (!text.empty() && is_trailing_junk(text.back())) text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);

  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                          nullptr, nullptr);
  }
  return utf8.empty() ? "error " + std::to_string(code) : utf8;
}

}  // namespace updater
