#include "protocol/files/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "protocol/files/scratch_file.h"
#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

[[noreturn]] void unusable(const std::filesystem::path& folder, const std::string& cause) {
  throw ScratchFileError("cannot use " + folder.string() +
                         " as the private folder for scratch files: " + cause);
}

// Nobody but this user (or the system) can rename or remove what is in
// `parent`: it belongs to one of them and, when others may write to it, it
// is sticky, as /tmp is.
void check_parent(const std::filesystem::path& parent, const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(parent.c_str(), &info) != 0) unusable(folder, system_error_text(errno));
  if (!S_ISDIR(info.st_mode)) unusable(folder, parent.string() + " is not a folder");
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    unusable(folder, parent.string() + " belongs to another user");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    unusable(folder, "other users may move things in " + parent.string());
  }
}

// Why the folder may not hold scratch files; empty when it is this user's
// alone. Its parent lets nobody else replace it after this look.
std::string not_private(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return system_error_text(errno);
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "other users may enter it";
  return {};
}

std::filesystem::path own_folder(const std::filesystem::path& parent, const std::string& name) {
  const std::filesystem::path folder = parent / name;
  check_parent(parent, folder);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    unusable(folder, system_error_text(errno));
  }
  if (const std::string why = not_private(folder); !why.empty()) unusable(folder, why);
  return folder;
}

}  // namespace

std::filesystem::path private_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return own_folder(runtime, "brindlow_update");
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error || temporary.is_relative()) temporary = "/tmp";
  return own_folder(temporary, "brindlow_update-" + std::to_string(::geteuid()));
}

}  // namespace updater
