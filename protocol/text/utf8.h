#pragma once

#include <string>
#include <string_view>

namespace updater {

// UTF-16 to UTF-8 and back at the core's edges (URLs, file names, messages).
// A code unit or byte sequence that cannot be converted becomes U+FFFD.
std::string to_utf8(std::u16string_view text);
std::u16string from_utf8(std::string_view bytes);

}  // namespace updater
