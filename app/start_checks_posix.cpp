#include "app/start_checks.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/runtime_dir_posix.h"

namespace updater {
namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::string missing_display_reason() {
  // A platform asked for by name (offscreen, vnc, ...) needs no display.
  if (is_set("QT_QPA_PLATFORM") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY")) return {};
  return "no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set";
}

void provide_runtime_dir() {
  // Only an absolute folder is taken as set: the toolkit would warn about an
  // empty value and make a relative one in the game's folder, and the guard
  // and the scratch files would look elsewhere than the toolkit.
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value != nullptr && value[0] == '/') return;
  // TMPDIR may name a folder this user cannot write to; /tmp is the place
  // the system keeps for everyone.
  for (const std::filesystem::path& parent : {temp_folder(), std::filesystem::path("/tmp")}) {
    // Made and checked as the guard makes and checks it: a real folder of
    // this user's, not a link planted by someone else.
    if (!open_runtime_dir(nullptr, parent).valid()) continue;
    ::setenv("XDG_RUNTIME_DIR", fallback_runtime_dir(parent).c_str(), 1);
    return;
  }
}

}  // namespace updater
