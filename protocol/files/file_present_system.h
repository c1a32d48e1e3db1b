#pragma once

#include <string_view>

#include "protocol/files/file_present.h"

namespace updater {

// The platform's part of file_present(): `name` is not empty, holds no
// wildcard and no U+0000, and is not a network name.
bool file_present_on_system(std::u16string_view name, PresenceCheck& check);

}  // namespace updater
