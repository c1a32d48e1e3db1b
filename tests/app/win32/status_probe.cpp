// A GUI program for the console companion's test (scripts/test-windows-app):
//
//   status_probe CODE [WORD...]
//
// writes its arguments after the name, one a line, to its standard output,
// then exits with status CODE. Started from cmd.exe without the companion,
// nothing waits for it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) std::wprintf(L"%ls\n", arguments[i]);
  std::fflush(stdout);
  return count > 1 ? static_cast<int>(std::wcstol(arguments[1], nullptr, 10)) : 0;
}
