#pragma once

#include <string>

namespace updater {

// The checks and settings of the Linux program before its toolkit starts.

// Why no window can be shown in this session, or empty when one can. Asked
// before the toolkit starts: without a display the toolkit would abort.
std::string missing_display_reason();

// Points XDG_RUNTIME_DIR at runtime-<uid> in the temporary folder (TMPDIR,
// else /tmp when TMPDIR cannot hold it) when the variable is missing, empty
// or relative, once that folder is checked as this user's own: the toolkit,
// the guard and the scratch files then share that one folder, and the
// toolkit does not warn about the variable.
void provide_runtime_dir();

}  // namespace updater
