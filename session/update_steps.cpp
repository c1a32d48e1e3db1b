/*
 * Adapts the server queries and the version check to the session's steps. The fetch procedure runs
 * over the window's HTTP client, the queries use it, and the check asks the queries for the file
 * groups. Only the game-list step also fills the view.
 */
#include "session/update_steps.h"

#include <memory>
#include <utility>
#include <vector>

#include "protocol/server/game_list.h"

namespace updater {
namespace {

// The list is shown and set to single choice before the names arrive.
void show_game_names(SessionView& view, std::vector<std::u16string> names) {
  view.set_game_list_visible(true);
  view.set_game_list_multi_select(false);
  view.add_game_list_items(std::move(names));
}

}  // namespace

// queries_ is declared before check_, so it exists before the check's callback into it can run.
UpdateSteps::UpdateSteps(SessionValues& values, SessionView& view, HttpClient& client,
                         Browser& browser, std::u16string bootstrap_host, HttpTimeouts timeouts,
                         BaseUrlPolicy base_policy)
    : view_(view),
      client_(client),
      timeouts_(timeouts),
      fetch_(client),
      queries_(values, fetch_, std::move(bootstrap_host), std::move(base_policy)),
      check_(
          values, view, [this] { return queries_.query_file_groups(); }, browser) {}

void UpdateSteps::configure_http_client() { client_.configure(timeouts_); }

void UpdateSteps::prepare_http_client() { client_.prepare(); }

std::u16string UpdateSteps::query_base_url() { return queries_.query_base_url(); }

std::u16string UpdateSteps::query_session_id() { return queries_.query_session_id(); }

std::u16string UpdateSteps::query_game_list() {
  GameListAnswer answer;
  try {
    answer = queries_.query_game_list();
  } catch (const GameListError& error) {
    // A malformed list still shows the names decoded before the fault, and the error reaches the
    // caller with OK hidden.
    show_game_names(view_, error.decoded().names);
    throw;
  }
  // An answer without games leaves the list untouched and only returns its text.
  if (answer.games) {
    show_game_names(view_, std::move(answer.games->names));
    view_.set_ok_button_visible(true);
  }
  return answer.text;
}

std::u16string UpdateSteps::check_installed_version() { return check_.check_installed_version(); }

SessionStepsFactory update_steps_factory(Browser& browser, const BaseUrlPolicy& base_policy,
                                         std::u16string bootstrap_host) {
  // The host is copied into each steps object; the browser and policy are only referenced.
  return [&browser, &base_policy, host = std::move(bootstrap_host)](
             SessionValues& values, SessionView& view, HttpClient& client) {
    return std::make_unique<UpdateSteps>(values, view, client, browser, host, HttpTimeouts{},
                                         base_policy);
  };
}

}  // namespace updater
