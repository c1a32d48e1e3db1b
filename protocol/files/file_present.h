#pragma once

#include <string_view>

namespace updater {

// True when `name`, relative to the current directory, names an existing
// entry that is not a directory (links followed). Never reports an error.
bool file_present(std::u16string_view name);

}  // namespace updater
