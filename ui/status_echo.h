#pragma once

#include <string_view>

namespace updater {

// In a build with UPDATER_STATUS_ECHO, writes `text` to standard output as
// one UTF-8 line: "status: " followed by the text's lines joined by " / ".
// Scripts that drive the real window wait for its phases on these lines.
// In every other build it does nothing.
void echo_status(std::u16string_view text);

}  // namespace updater
