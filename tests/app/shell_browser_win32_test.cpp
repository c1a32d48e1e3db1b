// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell_browser.h"
#include "tests/support/import_hook.h"

namespace updater {
namespace {

struct ShellCall {
  HWND window;
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  int show;
};

std::vector<ShellCall> g_calls;

std::wstring or_null(const wchar_t* text) { return text == nullptr ? L"<null>" : text; }

HINSTANCE WINAPI record_shell_execute(HWND window, const wchar_t* verb, const wchar_t* file,
                                      const wchar_t* parameters, const wchar_t* directory,
                                      int show) {
  g_calls.push_back(
      {window, or_null(verb), or_null(file), or_null(parameters), or_null(directory), show});
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));  // above 32: success
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The shell's "open" never really runs: the test takes the program's call
// of ShellExecuteW, so no browser starts on the machine that runs the test.
class ShellBrowserWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  testing::ImportHook hook_{"shell32.dll", "ShellExecuteW",
                            reinterpret_cast<void*>(&record_shell_execute)};
  ShellBrowser browser_;
};

TEST_F(ShellBrowserWin32Test, AWebPageGoesToTheShellsOpenOnceAsItStands) {
  const std::u16string kPages[] = {
      u"https://secure.brindlow.example/download.php?sid=ab12",
      u"http://127.0.0.1:8080/download.php?sid=",
      u"https://h.example:8443/a/b.php?sid=x&y=1",
  };
  for (const std::u16string& page : kPages) {
    g_calls.clear();
    browser_.open_url(browser_address(page).value());
    const std::wstring expected(page.begin(), page.end());
    SCOPED_TRACE(narrow(expected));
    ASSERT_EQ(g_calls.size(), 1u);
    const ShellCall& call = g_calls.front();
    EXPECT_EQ(call.window, nullptr);
    EXPECT_EQ(call.verb, L"open");
    EXPECT_EQ(call.file, expected);
    EXPECT_EQ(call.parameters, L"");
    EXPECT_EQ(call.directory, L"");
    EXPECT_EQ(call.show, SW_SHOWNORMAL);
  }
}

TEST_F(ShellBrowserWin32Test, NothingButHttpAndHttpsReachesTheShell) {
  // The address comes from the network: a local file, a program, a share or
  // another scheme would show or run something on the player's machine.
  const std::u16string kRefused[] = {
      u"",
      u"file:///C:/Windows/System32/calc.exe",
      u"C:\\Windows\\System32\\calc.exe",
      u"calc.exe",
      u"\\\\server\\share\\setup.exe",
      u"ftp://h.example/a",
      u"mailto:a@h.example",
      u"javascript:alert(1)",
      u"httpx://h.example/",
      u"http:/h.example/",
      u" https://h.example/",
  };
  // None of them becomes an address, so none can reach the opener.
  for (const std::u16string& page : kRefused) {
    const std::optional<BrowserAddress> address = browser_address(page);
    EXPECT_FALSE(address.has_value()) << narrow(std::wstring(page.begin(), page.end()));
    if (address) browser_.open_url(*address);
  }
  EXPECT_TRUE(g_calls.empty()) << narrow(g_calls.empty() ? L"" : g_calls.front().file);
}

}  // namespace
}  // namespace updater
