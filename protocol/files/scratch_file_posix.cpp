#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "protocol/files/scratch_file.h"

namespace updater {
namespace {

std::string system_message(int error) { return std::system_category().message(error); }

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw ScratchFileError(what + " " + describe_path(path) + ": " + system_message(error));
}

// Closes a descriptor, retrying nothing: after close() the descriptor is gone
// even when it reports an error.
void close_descriptor(int fd) noexcept { ::close(fd); }

}  // namespace

std::string describe_path(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  std::string quoted(1, '"');
  quoted.append(name.begin(), name.end());
  quoted.push_back('"');
  return quoted;
}

ScratchFile::ScratchFile(std::filesystem::path path) : path_(std::move(path)), handle_(-1) {
  // Opened without O_TRUNC: the file is emptied only once it is held, so a
  // file that another opener holds stays as it was.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    fail("cannot create scratch file", path_, errno);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close_descriptor(fd);
    if (error == EWOULDBLOCK) {
      throw ScratchFileError("cannot create scratch file " + describe_path(path_) +
                             ": it is in use by another program");
    }
    fail("cannot lock scratch file", path_, error);
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    close_descriptor(fd);
    fail("cannot empty scratch file", path_, error);
  }
  handle_ = fd;
}

ScratchFile::~ScratchFile() {
  // A failing close loses nothing here: the read-back that follows decides
  // what the file holds. The lock goes with the descriptor.
  close_descriptor(static_cast<int>(handle_));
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("cannot open", path, errno);
  }
  struct Closer {
    int fd;
    ~Closer() { close_descriptor(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    fail("cannot read", path, errno);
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
      fail("cannot read", path, errno);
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
