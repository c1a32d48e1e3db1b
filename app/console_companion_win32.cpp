// brindlow_update.com: the console's way into the updater. A console program
// beside brindlow_update.exe (cmd.exe takes .com before .exe for a bare
// name) that starts the executable with the same arguments and its own
// standard handles, waits for it and returns its exit code, so that
// "brindlow_update --version" prints before the prompt comes back and
// %ERRORLEVEL% is the updater's. A GUI program started from cmd.exe is not
// waited for.
#include <windows.h>

#include <string>

namespace {

// The command line after the program's own name, as CommandLineToArgvW
// splits it: a quoted name ends at the next quote, a bare one at a blank.
const wchar_t* arguments_after_name(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// This program's own path with ".exe" for its extension.
std::wstring executable_beside() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t dot = path.find_last_of(L".\\/");
  if (dot != std::wstring::npos && path[dot] == L'.') path.resize(dot);
  return path + L".exe";
}

void print_error(const wchar_t* what, const std::wstring& path) {
  const std::wstring text = L"brindlow_update: " + std::wstring(what) + L" " + path + L"\r\n";
  DWORD written = 0;
  ::WriteConsoleW(::GetStdHandle(STD_ERROR_HANDLE), text.c_str(), static_cast<DWORD>(text.size()),
                  &written, nullptr) ||
      ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.c_str(),
                  static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
}

}  // namespace

int wmain() {
  // Nothing beside the program may be loaded in its place, here either.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring executable = executable_beside();
  std::wstring command = L"\"" + executable + L"\"";
  if (const wchar_t* rest = arguments_after_name(::GetCommandLineW()); *rest != L'\0') {
    command += L" ";
    command += rest;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
    print_error(L"cannot start", executable);
    return 1;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
