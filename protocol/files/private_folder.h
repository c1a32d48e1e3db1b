#pragma once

#include <filesystem>

namespace updater {

// The user's own folder for the scratch files that the current folder
// refuses (a game installed where the player may not write). POSIX:
// "brindlow_update" under $XDG_RUNTIME_DIR when that names an absolute path,
// else "brindlow_update-<uid>" under the system's temporary folder. Windows:
// "brindlow_update" under the user's temporary folder. Made when missing
// (POSIX: with mode 0700) and used only when it is a real folder, not a link,
// that belongs to this user (POSIX: that no other user may enter, in a
// parent from which nobody else can move it away). Throws ScratchFileError
// naming the folder and the cause when it cannot be made or used.
std::filesystem::path private_folder();

}  // namespace updater
