#include "protocol/files/scratch_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "protocol/files/scratch_file_failure.h"
#include "protocol/files/unique_fd.h"
#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

using scratch_file_failure::fail;
using scratch_file_failure::refuse;

// Why an opened entry is not one that may be written or read as the scratch
// file; empty when it is a plain file with no other name.
std::string not_a_plain_file(const struct stat& info, bool single_name) {
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (S_ISFIFO(info.st_mode)) return "it is a FIFO";
  if (S_ISSOCK(info.st_mode)) return "it is a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "it is a device";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (single_name && info.st_nlink > 1) return "it has further names (hard links)";
  return {};
}

// True when `path` could not be created (`error`) because its folder refuses
// it: nothing stands under its name, or a plain file that cannot be written
// does, in a folder that this user may not write either. A link, FIFO or
// other entry there is refused, never gone around.
bool folder_refuses(const std::filesystem::path& path, int error) {
  if (error != EACCES && error != EPERM && error != EROFS) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
}

// Opens `path` so that neither a planted link nor a FIFO or device can take
// effect: the last component is never followed, and the open cannot block or
// make a terminal ours. The entry must then prove to be a plain file. Returns
// the descriptor, back in blocking mode. A file to be written must have no
// other name either: writing through a hard link changes the other file too.
UniqueFd open_plain_file(const std::string& what, const std::filesystem::path& path, int flags,
                         bool single_name) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd.valid()) {
    const int error = errno;
    if (error == ELOOP) refuse(what, path, "it is a symbolic link");
    if (error == EISDIR) refuse(what, path, "it is a folder");
    if ((flags & O_CREAT) != 0 && folder_refuses(path, error)) {
      throw ScratchFileError(what + " " + describe_path(path) + ": " +
                                 system_error_text(static_cast<unsigned long>(error)),
                             true);
    }
    fail(what, path, error);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(what, path, errno);
  if (const std::string why = not_a_plain_file(info, single_name); !why.empty()) {
    refuse(what, path, why);
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    fail(what, path, errno);
  }
  return fd;
}

}  // namespace

ScratchFile::ScratchFile(std::filesystem::path path) : path_(std::move(path)), handle_(-1) {
  // Opened without O_TRUNC: the file is emptied only once it is known to be a
  // plain file and is held, so a file that is refused stays as it was.
  UniqueFd fd = open_plain_file("cannot create scratch file", path_, O_RDWR | O_CREAT, true);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      refuse("cannot create scratch file", path_, "it is in use by another program");
    }
    fail("cannot lock scratch file", path_, errno);
  }
  if (::ftruncate(fd.get(), 0) != 0) fail("cannot empty scratch file", path_, errno);
  // From here on the object owns the descriptor: close() reports its error.
  handle_ = fd.release();
}

ScratchFile::~ScratchFile() {
  // Only reached without close() when an error is on its way out already; the
  // lock goes with the descriptor, and an error on closing goes unreported.
  const UniqueFd dropped(static_cast<int>(handle_));
}

void ScratchFile::close() {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // No retry: after close() the descriptor is gone even when it reports an error.
  if (::close(fd) != 0) {
    fail("cannot write scratch file", path_, errno);
  }
}

void ScratchFile::write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write scratch file", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    position_ += static_cast<std::uint64_t>(written);
  }
}

void ScratchFile::truncate(std::uint64_t position) {
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, static_cast<off_t>(position)) != 0 ||
      ::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    fail("cannot cut back scratch file", path_, errno);
  }
  position_ = position;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  const UniqueFd file = open_plain_file("cannot read scratch file", path, O_RDONLY, false);
  const int fd = file.get();

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fail("cannot read scratch file", path, errno);
  }
  // Sized from the file once; a file that grows meanwhile is read to its end.
  std::string bytes(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      bytes.resize(bytes.size() + bytes.size() / 2 + 4096);
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot read scratch file", path, errno);
    }
    if (got == 0) {
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace updater
