#include "app/dll_search_win32.h"

#include <windows.h>

namespace updater {

void restrict_dll_search() {
  // Every later LoadLibrary, also those inside system DLLs, searches the
  // system folder only; the current folder leaves the search too.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");
  // Wine's theme DLL loads this one by bare name when it first draws, and
  // its loader searches the program's folder for it whatever the defaults
  // say: taken from the system folder now, it is already loaded then.
  ::LoadLibraryExW(L"msimg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace updater

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_config() {
  IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
  config.Size = sizeof config;
  // The field that this header still calls Reserved1 is DependentLoadFlags.
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

}  // namespace

// The imports that the loader resolves before any code runs: the load
// configuration's dependent-load flags restrict their search to the system
// folder. The linker does not fill in the image's directory entry for this
// record; the build does so after linking (cmake/pe-load-config). Constant-
// initialised, since the loader reads it before any code runs.
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_config();
