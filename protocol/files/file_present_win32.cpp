#include "protocol/files/file_present.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "protocol/files/file_present_system.h"
#include "protocol/files/unique_handle.h"

namespace updater {

namespace {

// Ends a directory search when it goes out of scope.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (valid()) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A link, junction or other reparse point counts when its target opens for
// reading; a target that another process holds without sharing is there too.
bool reparse_target_readable(const std::wstring& path) {
  const UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return true;
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// NUL, CON, COM1 and the other device names (in any folder, and on older
// Windows with any extension) name a device, whose attributes read like a
// file's. The system's own path rules say which names those are: it turns
// them into a "\\.\" device path.
bool names_a_device(const std::wstring& path) {
  wchar_t full[16];
  const DWORD length = ::GetFullPathNameW(path.c_str(), 16, full, nullptr);
  return length > 0 && length < 16 && std::wstring_view(full, length).starts_with(L"\\\\.\\");
}

// Used when the attributes could not be read (access denied, for example):
// the entry that a search of its folder finds decides.
bool search_finds_file(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  const FindHandle search(::FindFirstFileW(path.c_str(), &data));
  return search.valid() && !is_directory(data.dwFileAttributes);
}

}  // namespace

// Windows file systems ignore letter case themselves, so a check has nothing
// of its own to keep.
struct PresenceCheck::Folders {};

PresenceCheck::PresenceCheck() : folders_(std::make_unique<Folders>()) {}
PresenceCheck::~PresenceCheck() = default;

// The shared guards keep wildcards out, which the directory search below
// would expand.
bool file_present_on_system(std::u16string_view name, PresenceCheck& /*check*/) {
  const std::wstring path(name.begin(), name.end());

  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return !is_directory(attributes) && !names_a_device(path);
    }
    if (is_directory(attributes)) return false;
    return reparse_target_readable(path);
  }
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return false;
    default:
      return search_finds_file(path);
  }
}

}  // namespace updater
