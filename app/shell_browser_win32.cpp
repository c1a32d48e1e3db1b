// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "app/shell_browser.h"

#include <cstdint>
#include <string>

namespace updater {

bool ShellBrowser::open_url(const BrowserAddress& address) {
  // The shell puts the URL into the browser's registered command line: a
  // BrowserAddress is one well-formed URL, with nothing that a command line
  // reads. wchar_t is UTF-16 on Windows: the code units carry over one to one.
  const std::wstring file(address.text().begin(), address.text().end());
  // A value of 32 or less is an error code: no browser took the page.
  const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", file.c_str(), L"", L"", SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

}  // namespace updater
