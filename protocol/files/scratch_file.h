#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/http/byte_sink.h"

namespace updater {

// A scratch file that could not be created, written or read.
class ScratchFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file that a query's GET writes into: created, or truncated to empty when
// it exists, opened for reading and writing and held exclusively (no other
// opener shares it while it is open). Only a plain file of its own is taken:
// never a symbolic link (or, on Windows, another reparse point), a FIFO, a
// device, a folder, or a file with further hard links, so a planted name
// cannot make the answer overwrite another file. Closed by close() or, with
// any error dropped, when the object goes.
class ScratchFile final : public ByteSink {
 public:
  // Throws ScratchFileError when the file cannot be created, is not a plain
  // file of its own, or is held by another opener; an existing file that
  // cannot be taken is left unchanged.
  explicit ScratchFile(std::filesystem::path path);
  ~ScratchFile() override;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void write(std::string_view bytes) override;
  std::uint64_t position() const override { return position_; }
  void truncate(std::uint64_t position) override;
  // Closes the file. An error that the system reports on closing means that
  // what was written may not be there: it throws ScratchFileError. Nothing is
  // done when the file is closed already.
  void close();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  // A file descriptor on POSIX, a HANDLE on Windows.
  std::intptr_t handle_;
  std::uint64_t position_ = 0;
};

// All bytes of the scratch file at `path`; throws ScratchFileError when it
// cannot be read or is not a plain file (a link, a FIFO, a device or a folder
// put there in the meantime is not read).
std::string read_file_bytes(const std::filesystem::path& path);

// A file name as it goes into an error message: the name in quotes and the
// absolute folder it is in, e.g. `"sid.txt" in /home/p/game`.
std::string describe_path(const std::filesystem::path& path);

}  // namespace updater
