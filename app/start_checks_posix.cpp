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
  if (is_set("XDG_RUNTIME_DIR")) return;
  const std::filesystem::path parent = temp_folder();
  // Made and checked as the guard makes and checks it: a real folder of this
  // user's, not a link planted by someone else.
  if (!open_runtime_dir(nullptr, parent).valid()) return;
  const std::filesystem::path fallback = fallback_runtime_dir(parent);
  ::setenv("XDG_RUNTIME_DIR", fallback.c_str(), 0);
}

}  // namespace updater
