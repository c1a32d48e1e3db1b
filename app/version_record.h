#pragma once

#include <string>

namespace updater {

// The executable's version record as text, one field a line, ending in a
// line break.
std::string version_record_text();

}  // namespace updater
