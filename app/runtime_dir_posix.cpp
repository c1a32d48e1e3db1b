#include "app/runtime_dir_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace updater {

std::filesystem::path temp_folder() {
  // A relative TMPDIR would put the folder inside the game's folder.
  const char* tmpdir = std::getenv("TMPDIR");
  std::error_code ignored;  // a folder that cannot be examined is not taken
  if (tmpdir != nullptr && tmpdir[0] == '/' && std::filesystem::is_directory(tmpdir, ignored)) {
    return tmpdir;
  }
  return "/tmp";
}

std::filesystem::path fallback_runtime_dir(const std::filesystem::path& parent) {
  return parent / ("runtime-" + std::to_string(::geteuid()));
}

UniqueFd open_runtime_dir(const char* xdg_runtime_dir,
                          const std::filesystem::path& fallback_parent) {
  if (xdg_runtime_dir != nullptr && xdg_runtime_dir[0] == '/') {
    return UniqueFd(::open(xdg_runtime_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  const uid_t uid = ::geteuid();
  const std::filesystem::path fallback = fallback_runtime_dir(fallback_parent);
  if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();

  // The folder lies in a place that every user can write to: someone else may
  // have put a link or a folder of their own there first. It is checked
  // through the opened descriptor, so what is checked is what gets used.
  UniqueFd dir(::open(fallback.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return UniqueFd();
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return UniqueFd();
  }
  // A runtime folder is the user's alone; the toolkit refuses (and warns
  // about) one that others may enter, e.g. left behind by an older program.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return UniqueFd();
  return dir;
}

}  // namespace updater
