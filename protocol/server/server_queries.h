#pragma once

#include <stdexcept>
#include <string>
#include <utility>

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

// The four queries to the update server. Each composes its URL from the
// session values, runs the fetch procedure, and returns the joined answer or
// "False".
class ServerQueries {
 public:
  // `bootstrap_host` is host or host:port of the plain-HTTP bootstrap.
  ServerQueries(SessionValues& values, FetchProcedure& fetch, GameListView& view,
                std::u16string bootstrap_host);

  std::u16string query_base_url();
  std::u16string query_session_id();
  std::u16string query_game_list();
  std::u16string query_file_groups();

 private:
  SessionValues& values_;
  FetchProcedure& fetch_;
  GameListView& view_;
  std::u16string bootstrap_host_;
};

}  // namespace updater
