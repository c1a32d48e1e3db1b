/*
 * Windows side of ImportHook. find_slot walks the import directory of the running program's own
 * image to the address slot of a named function from a named DLL. The constructor saves that
 * slot's value and writes the replacement through write_slot, and the destructor calls write_slot
 * again with the saved value.
 */
#include "tests/support/import_hook.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace updater::testing {

namespace {

void write_slot(void** slot, void* value) {
  DWORD previous = 0;
  // The import table may be mapped read-only; the old protection is put back after the write.
  if (!::VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &previous)) {
    throw std::logic_error("cannot unprotect the import table");
  }
  *slot = value;
  ::VirtualProtect(slot, sizeof(void*), previous, &previous);
}

void** find_slot(const char* dll, const char* function) {
  auto* const base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    // DLL names are compared ignoring case.
    if (::_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    // The names are in the original thunks, the bound addresses in the others.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
      // Functions imported by ordinal have no name to compare and are skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0) {
        // The name and address arrays run in step, so the slot at the same index holds this
        // function's address.
        return reinterpret_cast<void**>(&addresses->u1.Function);
      }
    }
  }
  return nullptr;
}

}  // namespace

ImportHook::ImportHook(const char* dll, const char* function, void* replacement)
    : slot_(find_slot(dll, function)) {
  if (slot_ == nullptr) {
    throw std::logic_error(std::string("the program does not import ") + dll + "!" + function);
  }
  // Read before the slot is overwritten, so the destructor and original() get the real function.
  original_ = *slot_;
  write_slot(slot_, replacement);
}

ImportHook::~ImportHook() { write_slot(slot_, original_); }

}  // namespace updater::testing
