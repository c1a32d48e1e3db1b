/*
 * Builds the scripted exchanges of a complete update run and helpers over them. whole_run lists
 * the requests in order, response_of turns one into the server's 200 answer, and script_up_to
 * queues those answers on a ScriptServer up to a chosen request, which is then stalled.
 * scratch_files_left reports whether any of the four queries' scratch files remain in a folder.
 */
#include "tests/support/whole_run.h"

#include <string_view>
#include <utility>

#include "protocol/server/protocol_names.h"

namespace updater::testing {

std::vector<Exchange> whole_run(const std::string& base_url) {
  const std::string games = "g1,First Game|g2,Second Game";
  const std::string groups = "new.dat|old.dat";
  std::vector<Exchange> run;
  // Each query contributes a HEAD then a GET with the same body, in the order base URL, session
  // id, game list, file groups, so index 0 is the base URL HEAD and index 7 the file-groups GET.
  for (const auto& [scratch, body] :
       std::vector<std::pair<std::string_view, std::string>>{{kBaseUrlScratch, base_url + "\r\n"},
                                                             {kSessionIdScratch, "S1\r\n"},
                                                             {kGameListScratch, games},
                                                             {kFileGroupsScratch, groups}}) {
    run.push_back({scratch, body, true});
    run.push_back({scratch, body, false});
  }
  return run;
}

std::string response_of(const Exchange& exchange) {
  return exchange.head ? http_head_response(200, exchange.body) : http_response(200, exchange.body);
}

void script_up_to(ScriptServer& server, std::size_t stall_at, std::chrono::milliseconds stall) {
  const std::vector<Exchange> all = whole_run(server.url("/base"));
  // stall_at counts the requests answered at once; for example, 3 answers both base URL requests
  // and the session id HEAD, so the session id GET is the one that stalls. Values above 8 read
  // past the list.
  for (std::size_t i = 0; i < stall_at; ++i) server.reply(response_of(all[i]));
  server.reply(Reply().stall_for(stall));
}

bool scratch_files_left(const std::filesystem::path& folder) {
  for (std::string_view name :
       {kBaseUrlScratch, kSessionIdScratch, kGameListScratch, kFileGroupsScratch}) {
    // Only these four names are looked for; other files in the folder do not count.
    if (std::filesystem::exists(folder / name)) return true;
  }
  return false;
}

}  // namespace updater::testing
