#include "app/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/runtime_dir_posix.h"
#include "protocol/text/diagnostic_output.h"

namespace updater {

// The locked file. It is never closed by the program: the kernel drops the
// lock when the process ends, however it ends, and not a moment before, so a
// copy started while this one is shutting down is still refused.
struct SingleInstanceLock::Held {
  int lock_file;
};

SingleInstanceLock::SingleInstanceLock(std::u16string name) : name_(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::acquire() {
  const UniqueFd dir = open_runtime_dir(std::getenv("XDG_RUNTIME_DIR"));
  // Without a usable folder there is nothing to lock; the program runs.
  if (!dir.valid()) return true;

  const std::filesystem::path file_name(name_);
  // O_CLOEXEC keeps the lock out of programs started from here (the browser),
  // which would otherwise hold it after this process has ended. O_NONBLOCK
  // keeps a FIFO squatting the name from stalling the start.
  UniqueFd lock_file(::openat(dir.get(), file_name.c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  // A folder or any other object that is no plain file squatting the name:
  // there is no lock to take, and the program runs.
  struct stat info {};
  if (!lock_file.valid() || ::fstat(lock_file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return true;
  }

  if (::flock(lock_file.get(), LOCK_EX | LOCK_NB) != 0) {
    // Only a lock held by another copy refuses the start.
    if (errno != EWOULDBLOCK) return true;
    write_diagnostic_line(kAnotherCopyRunning);
    return false;
  }
  held_ = std::make_unique<Held>(Held{lock_file.release()});
  return true;
}

}  // namespace updater
