#include "protocol/files/scratch_file.h"

#include <windows.h>

#include <utility>

#include "protocol/files/scratch_file_failure.h"
#include "protocol/files/unique_handle.h"
#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

using scratch_file_failure::fail;
using scratch_file_failure::refuse;

// Why an opened entry is not one that may be written or read as the scratch
// file; empty when it is a plain file on disk (with no other name, when
// `single_name`: writing through a hard link changes the other file too).
std::string not_a_plain_file(HANDLE file, bool single_name) {
  if (GetFileType(file) != FILE_TYPE_DISK) return "it is not a regular file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return "its attributes cannot be read";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "it is a symbolic link or another reparse point";
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "it is a folder";
  if (single_name && info.nNumberOfLinks > 1) return "it has further names (hard links)";
  return {};
}

// True when `path` could not be created (`error`) because its folder refuses
// new files (a game under Program Files, a write-protected medium) and
// nothing stands under its name; an entry that is there, whatever it is, is
// refused, never gone around.
bool folder_refuses(const std::filesystem::path& path, DWORD error) {
  if (error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT) return false;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD missing = GetLastError();
  return missing == ERROR_FILE_NOT_FOUND;
}

// Opens `path` without following a reparse point at its end (a link planted
// under the scratch file's name is opened as itself and then refused), and
// checks that it is a plain file.
UniqueHandle open_plain_file(const std::string& what, const std::filesystem::path& path,
                             DWORD access, DWORD share, DWORD disposition, bool single_name) {
  UniqueHandle file(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      refuse(what, path, "it is in use by another program");
    }
    if (disposition == OPEN_ALWAYS && folder_refuses(path, error)) {
      throw ScratchFileError(what + " " + describe_path(path) + ": " + system_error_text(error),
                             true);
    }
    fail(what, path, error);
  }
  if (const std::string why = not_a_plain_file(file.get(), single_name); !why.empty()) {
    refuse(what, path, why);
  }
  return file;
}

}  // namespace

ScratchFile::ScratchFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  // Share mode 0: no other opener while the GET writes; one that another
  // program holds open fails with a sharing violation. OPEN_ALWAYS rather
  // than CREATE_ALWAYS: an existing file is emptied only once it is known to
  // be a plain file, so a file that is refused stays as it was.
  UniqueHandle file = open_plain_file("cannot create scratch file", path_,
                                      GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, true);
  if (!SetEndOfFile(file.get())) fail("cannot empty scratch file", path_, GetLastError());
  // From here on the object owns the handle: close() reports its error.
  handle_ = reinterpret_cast<std::intptr_t>(file.release());
}

ScratchFile::~ScratchFile() {
  // Only reached without close() when an error is on its way out already; an
  // error on closing goes unreported.
  const UniqueHandle dropped(as_handle(handle_));
}

void ScratchFile::close() {
  const HANDLE file = as_handle(handle_);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  if (!CloseHandle(file)) {
    fail("cannot write scratch file", path_, GetLastError());
  }
}

void ScratchFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) {
      fail("cannot write scratch file", path_, GetLastError());
    }
    bytes.remove_prefix(written);
    position_ += written;
  }
}

void ScratchFile::truncate(std::uint64_t position) {
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(as_handle(handle_), target, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(as_handle(handle_))) {
    fail("cannot cut back scratch file", path_, GetLastError());
  }
  position_ = position;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  const UniqueHandle owner = open_plain_file("cannot read scratch file", path, GENERIC_READ,
                                             FILE_SHARE_READ, OPEN_EXISTING, false);
  const HANDLE file = owner.get();

  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    fail("cannot read scratch file", path, GetLastError());
  }
  // Sized from the file once; a file that grows meanwhile is read to its end.
  std::string bytes(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      bytes.resize(bytes.size() + bytes.size() / 2 + 4096);
    }
    const std::size_t room = bytes.size() - filled;
    const DWORD chunk = room > 0x40000000u ? 0x40000000u : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + filled, chunk, &got, nullptr)) {
      fail("cannot read scratch file", path, GetLastError());
    }
    if (got == 0) {
      break;
    }
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace updater
