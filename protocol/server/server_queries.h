#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/server/base_url_policy.h"
#include "protocol/server/fetch.h"
#include "protocol/server/game_list_view.h"
#include "protocol/server/session_values.h"

namespace updater {

// A game list answer that cannot be decoded into ids and names. The message
// names the URL it came from; the cause is the fault alone.
class GameListError : public std::out_of_range {
 public:
  GameListError(const std::string& message, std::string cause)
      : std::out_of_range(message), cause_(std::move(cause)) {}
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};
// Shows the game list and fills it, with `values.game_ids`, from a game-list
// answer that is not "False"; then shows the OK button. An entry without a
// display name stops the decoding with GameListError (a std::out_of_range), leaving the entries
// before it in the list and the OK button hidden.
void decode_game_list(std::u16string_view answer, SessionValues& values, GameListView& view);

// The four queries to the update server. Each composes its URL from the
// session values, runs the fetch procedure, and returns the joined answer or
// "False".
class ServerQueries {
 public:
  // `bootstrap_host` is host or host:port of the plain-HTTP bootstrap;
  // `base_policy` says which base URLs its answer may name.
  ServerQueries(SessionValues& values, FetchProcedure& fetch, GameListView& view,
                std::u16string bootstrap_host, BaseUrlPolicy base_policy = {});

  std::u16string query_base_url();
  std::u16string query_session_id();
  std::u16string query_game_list();
  std::u16string query_file_groups();

 private:
  SessionValues& values_;
  FetchProcedure& fetch_;
  GameListView& view_;
  std::u16string bootstrap_host_;
  BaseUrlPolicy base_policy_;
};

}  // namespace updater
