#pragma once

#include <filesystem>

#include "protocol/files/unique_fd.h"

namespace updater {

// Opens the user's runtime folder: `xdg_runtime_dir` when it names an
// absolute path, else <fallback_parent>/runtime-<euid>, which is created with
// mode 0700 when missing and used only when it is a real directory (not a
// link) owned by this user. An invalid descriptor when neither can be used.
UniqueFd open_runtime_dir(const char* xdg_runtime_dir,
                          const std::filesystem::path& fallback_parent = "/tmp");

}  // namespace updater
