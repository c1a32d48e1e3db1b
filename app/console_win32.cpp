#include "app/console_win32.h"

#include <windows.h>

#include <cstdio>

namespace updater {
namespace {

// True when the handle leads somewhere: a console, a file or a pipe.
bool is_connected(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
  const bool output = is_connected(STD_OUTPUT_HANDLE);
  const bool errors = is_connected(STD_ERROR_HANDLE);
  if ((output && errors) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Only the streams that lead nowhere: a redirection keeps its target.
  if (!output) std::freopen("CONOUT$", "w", stdout);
  if (!errors) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace updater
