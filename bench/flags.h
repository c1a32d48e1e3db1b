#pragma once

// The flags of a benchmark program's own, taken out of the arguments before
// the rest goes to the benchmark library.

#include <cstdlib>
#include <string>
#include <string_view>

namespace updater::bench {

// Removes "--NAME=VALUE" from the arguments and returns VALUE, or `fallback`.
inline long take_flag(int& argc, char** argv, std::string_view name, long fallback) {
  const std::string prefix = "--" + std::string(name) + "=";
  long value = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(prefix)) {
      value = std::strtol(argv[i] + prefix.size(), nullptr, 10);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return value;
}

}  // namespace updater::bench
