#include <windows.h>

#include <utility>

#include "protocol/files/scratch_file.h"
#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD error) {
  throw ScratchFileError(what + " " + describe_path(path) + ": " + system_error_text(error));
}

}  // namespace

std::string describe_path(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return "\"" + std::string(name.begin(), name.end()) + "\"";
}

ScratchFile::ScratchFile(std::filesystem::path path)
    : path_(std::move(path)), handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  // Share mode 0: no other opener while the GET writes. CREATE_ALWAYS
  // truncates an existing file; one that another program holds open fails
  // with a sharing violation and stays as it was.
  const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      throw ScratchFileError("cannot create scratch file " + describe_path(path_) +
                             ": it is in use by another program");
    }
    fail("cannot create scratch file", path_, error);
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

ScratchFile::~ScratchFile() {
  // A failing close loses nothing here: the read-back that follows decides
  // what the file holds.
  CloseHandle(as_handle(handle_));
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
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fail("cannot open", path, GetLastError());
  }
  struct Closer {
    HANDLE file;
    ~Closer() { CloseHandle(file); }
  } closer{file};

  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    fail("cannot read", path, GetLastError());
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
      fail("cannot read", path, GetLastError());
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
