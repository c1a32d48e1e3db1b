#pragma once

#include <string_view>

namespace updater {

// Writes one line on standard error for a query that failed: which query, its
// URL, and the cause in words. The status text looks the same for every such
// failure; this line is what lets support tell them apart.
void report_query_failure(std::string_view query, std::string_view url, std::string_view cause);

}  // namespace updater
