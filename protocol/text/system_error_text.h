#pragma once

#include <string>

namespace updater {

// The system's own text for an error code (GetLastError() on Windows, errno
// elsewhere) as UTF-8, without a trailing line break or full stop, ready to
// go into an error message. A code the system has no text for gives
// "error N".
std::string system_error_text(unsigned long code);

}  // namespace updater
