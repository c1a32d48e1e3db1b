#include "session/update_steps.h"

#include <utility>

namespace updater {

UpdateSteps::UpdateSteps(SessionValues& values, SessionView& view, HttpClient& client,
                         Browser& browser, std::u16string bootstrap_host, HttpTimeouts timeouts,
                         BaseUrlPolicy base_policy)
    : client_(client),
      timeouts_(timeouts),
      fetch_(client, values.response_text),
      queries_(values, fetch_, view, std::move(bootstrap_host), std::move(base_policy)),
      check_(
          values, view, [this] { return queries_.query_file_groups(); }, browser) {}

void UpdateSteps::configure_http_client() { client_.configure(timeouts_); }

std::u16string UpdateSteps::query_base_url() { return queries_.query_base_url(); }

std::u16string UpdateSteps::query_session_id() { return queries_.query_session_id(); }

std::u16string UpdateSteps::query_game_list() { return queries_.query_game_list(); }

void UpdateSteps::check_installed_version() { check_.check_installed_version(); }

}  // namespace updater
