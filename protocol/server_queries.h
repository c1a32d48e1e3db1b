#pragma once

#include <string>

#include "protocol/fetch.h"
#include "protocol/game_list_view.h"
#include "protocol/session_values.h"

namespace updater {

// The four queries to the update server. Each composes its URL from the
// session values, runs the fetch procedure, and returns the joined answer or
// "False".
class ServerQueries {
 public:
  // `bootstrap_host` is host or host:port of the plain-HTTP bootstrap.
  ServerQueries(SessionValues& values, FetchProcedure& fetch, GameListView& view,
                std::u16string bootstrap_host);

  std::u16string get_url_ssl();
  std::u16string get_sid();
  std::u16string get_select_games();
  std::u16string get_necessary_files();

 private:
  SessionValues& values_;
  FetchProcedure& fetch_;
  GameListView& view_;
  std::u16string bootstrap_host_;
};

}  // namespace updater
