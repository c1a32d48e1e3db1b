#pragma once

#include <filesystem>

#include "protocol/files/unique_fd.h"

namespace updater {

// The folder for temporary files: TMPDIR when it names an absolute path of
// an existing folder, else /tmp, as the C library chooses it.
std::filesystem::path temp_folder();

// <parent>/runtime-<euid>: the user's runtime folder when XDG_RUNTIME_DIR is
// not set.
std::filesystem::path fallback_runtime_dir(const std::filesystem::path& parent);

// Opens the user's runtime folder: `xdg_runtime_dir` when it names an
// absolute path, else fallback_runtime_dir(fallback_parent), which is created
// with mode 0700 when missing and used only when it is a real directory (not
// a link) owned by this user, and given mode 0700 when it has another. An
// invalid descriptor when neither can be used.
UniqueFd open_runtime_dir(const char* xdg_runtime_dir,
                          const std::filesystem::path& fallback_parent = temp_folder());

}  // namespace updater
