#include "protocol/server/query_diagnostics.h"

#include <cstdio>
#include <string>

namespace updater {

void report_query_failure(std::string_view query, std::string_view url, std::string_view cause) {
  std::string line = "brindlow_update: ";
  line.append(query).append(" failed: ").append(url).append(": ").append(cause).append("\n");
  std::fputs(line.c_str(), stderr);
}

}  // namespace updater
