#pragma once

#include <string>
#include <string_view>

namespace updater::testing {

// ASCII test text as UTF-16.
inline std::u16string u16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

}  // namespace updater::testing
