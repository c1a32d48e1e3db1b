#pragma once

#include <string>

namespace updater {

// The checks and settings of the Linux program before its toolkit starts.

// Why no window can be shown in this session, or empty when one can. Asked
// before the toolkit starts: without a display the toolkit would abort.
std::string missing_display_reason();

// Points XDG_RUNTIME_DIR at the folder the toolkit falls back to when the
// variable is missing, once that folder is checked as this user's own, so
// the toolkit does not warn about it on every start.
void provide_runtime_dir();

}  // namespace updater
