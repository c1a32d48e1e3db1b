// Loads DLLs by their bare names, as careless code would, and prints the
// path each one was loaded from:
//
//   dll_planting_probe [--restricted] NAME...
//
// With --restricted it first restricts the DLL search as the updater's entry
// does. Run in a folder with planted DLLs: without the restriction Wine
// shows that it loads a planted one, with it that the system's is taken.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/dll_search_win32.h"

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  if (argc > 1 && std::wstring_view(argv[1]) == L"--restricted") {
    updater::restrict_dll_search();
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    HMODULE module = ::LoadLibraryW(argv[i]);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(module != nullptr ? ::GetModuleFileNameW(module, path.data(), MAX_PATH) : 0);
    std::wprintf(L"%ls %ls\n", argv[i], module != nullptr ? path.c_str() : L"(not loaded)");
  }
  return 0;
}
