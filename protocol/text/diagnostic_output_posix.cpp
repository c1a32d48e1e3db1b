#include "protocol/text/diagnostic_output.h"

#include <cstdio>

namespace updater {

void write_diagnostic_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace updater
