// The Windows program's entry: the native window over the core, one
// executable with nothing beside it but its notices.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// After windows.h, which they build on.
#include <commctrl.h>
#include <shellapi.h>

#include "app/console_win32.h"
#include "app/dll_search_win32.h"
#include "app/shell_browser.h"
#include "app/single_instance_lock.h"
#include "app/version_record.h"
#include "protocol/server/base_url_policy.h"
#include "protocol/server/session_values.h"
#include "protocol/text/diagnostic_output.h"
#include "session/error_text.h"
#include "session/run_updater.h"
#include "session/update_steps.h"
#include "ui/win32/main_window.h"
#include "ui/win32/wide_text.h"
#include "ui/window_layout.h"

namespace {

// Compiled in from the build's UPDATE_HOST; nothing is read at run time.
constexpr char16_t kUpdateHost[] = u"" UPDATER_UPDATE_HOST;
// Compiled in from UPDATE_BASE_HOSTS: the hosts a bootstrap answer may name;
// empty to take any base URL.
constexpr char kBaseHosts[] = UPDATER_BASE_HOSTS;

bool asks_for_version() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  const bool version = count == 2 && std::wstring_view(arguments[1]) == L"--version";
  ::LocalFree(arguments);
  return version;
}

int run_window(int show_command) {
  // The session values and the guard live until the process ends.
  updater::SessionValues values;
  updater::SingleInstanceLock guard;
  updater::ShellBrowser browser;
  const updater::BaseUrlPolicy base_policy = updater::BaseUrlPolicy::from_list(kBaseHosts);
  return updater::run_updater(
      guard, values,
      [show_command] { return std::make_unique<updater::win32::MainWindow>(show_command); },
      updater::update_steps_factory(browser, base_policy, kUpdateHost));
}

// The window's run; an error that stops it is shown in a box, since nothing
// else could show it.
int run_window_or_report(int show_command) {
  try {
    return run_window(show_command);
  } catch (...) {
    const std::u16string message = updater::current_error_text();
    ::MessageBoxW(nullptr, updater::win32::wide(message),
                  updater::win32::wide(updater::layout::kCaption), MB_OK | MB_ICONERROR);
    return 1;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  updater::restrict_dll_search();
  updater::attach_parent_console();
  if (asks_for_version()) {
    updater::write_text_for_support(stdout, updater::version_record_text());
    return 0;
  }
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // COM on the window's thread, for what the window tells screen readers;
  // without it the window works and only that is missing.
  const bool com = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  const int status = run_window_or_report(show_command);
  if (com) ::CoUninitialize();
  return status;
}
