#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "protocol/http/byte_sink.h"

namespace updater {

// A scratch file that could not be created, written or read.
class ScratchFileError : public std::runtime_error {
 public:
  explicit ScratchFileError(const std::string& message, bool folder_refused = false)
      : std::runtime_error(message), folder_refused_(folder_refused) {}

  // True when the file could not be created because its folder refuses new
  // files (no permission to write there, a read-only file system, on Windows
  // access denied), while nothing but a plain file stands under its name.
  bool folder_refused() const { return folder_refused_; }

 private:
  bool folder_refused_;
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

// The scratch file `name` (a bare file name) created in the current folder
// as ScratchFile does, or, when the current folder refuses it, in the user's
// private folder (private_folder.h) under the same name; path() says which.
// Everything else is refused as ScratchFile refuses it: a planted link, FIFO
// or other entry in the current folder is an error, never a reason to go
// elsewhere. When the private folder cannot be used either, the message
// names both folders.
std::unique_ptr<ScratchFile> create_scratch_file(const std::filesystem::path& name);

// All bytes of the scratch file at `path`; throws ScratchFileError when it
// cannot be read or is not a plain file (a link, a FIFO, a device or a folder
// put there in the meantime is not read).
std::string read_file_bytes(const std::filesystem::path& path);

// A file name as it goes into an error message: the name in quotes and the
// absolute folder it is in, e.g. `"sid.txt" in /home/p/game`.
std::string describe_path(const std::filesystem::path& path);

}  // namespace updater
