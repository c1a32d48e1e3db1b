#include "session/shell_browser.h"

#include <string>

#include <windows.h>
#include <shellapi.h>

namespace updater {

namespace {

// The page address comes from the network. Only a web address goes to the
// shell's "open": a file: URL or a program path would show or run local
// things.
bool is_web_url(std::u16string_view url) {
  return url.starts_with(u"http://") || url.starts_with(u"https://");
}

}  // namespace

void ShellBrowser::open_url(std::u16string_view url) {
  if (!is_web_url(url)) return;
  // wchar_t is UTF-16 on Windows: the code units carry over one to one.
  const std::wstring file(url.begin(), url.end());
  // The result is deliberately not looked at: a page that does not open leaves
  // the status as it is, which already tells the user what to do.
  ::ShellExecuteW(nullptr, L"open", file.c_str(), L"", L"", SW_SHOWNORMAL);
}

}  // namespace updater
