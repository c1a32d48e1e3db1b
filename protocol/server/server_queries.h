#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/server/base_url_policy.h"
#include "protocol/server/fetch.h"
#include "protocol/server/game_list.h"
#include "protocol/server/session_values.h"

namespace updater {

// What the game-list query returns.
struct GameListAnswer {
  // The joined answer, or "False".
  std::u16string text;
  // The decoded games; absent when the text is "False".
  std::optional<GameList> games;
};

// The four queries to the update server. Each composes its URL from the
// session values, runs the fetch procedure, and returns the joined answer or
// "False"; the game-list query also the games it decoded.
class ServerQueries {
 public:
  // `bootstrap_host` is host or host:port of the plain-HTTP bootstrap;
  // `base_policy` says which base URLs its answer may name.
  ServerQueries(SessionValues& values, FetchProcedure& fetch, std::u16string bootstrap_host,
                BaseUrlPolicy base_policy = {});

  std::u16string query_base_url();
  std::u16string query_session_id();
  // Fills `game_ids` too. A malformed entry escapes as GameListError, with
  // the ids decoded before it already stored and the answer's scratch file
  // left behind.
  GameListAnswer query_game_list();
  std::u16string query_file_groups();

 private:
  SessionValues& values_;
  FetchProcedure& fetch_;
  std::u16string bootstrap_host_;
  BaseUrlPolicy base_policy_;
};

}  // namespace updater
