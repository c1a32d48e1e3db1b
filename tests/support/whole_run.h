#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/script_server.h"

namespace updater::testing {

// One request of a whole run and the answer it gets.
struct Exchange {
  std::string_view scratch_file;  // of the query this request belongs to
  std::string body;
  bool head;
};

// The eight requests of a whole run that ends with "update available" for the
// first of two games in a folder that holds "old.dat": HEAD and GET of the
// base URL (answered with `base_url`), session id, game list and file groups
// queries.
std::vector<Exchange> whole_run(const std::string& base_url);

// The server's exact answer to that request.
std::string response_of(const Exchange& exchange);

// Scripts the requests of a whole run against `server` (base URL "/base" on
// it) up to `stall_at`, answered at once, then one that waits `stall` before
// anything is sent.
void script_up_to(ScriptServer& server, std::size_t stall_at, std::chrono::milliseconds stall);

// True when a scratch file of one of the four queries is in `folder`.
bool scratch_files_left(const std::filesystem::path& folder);

}  // namespace updater::testing
