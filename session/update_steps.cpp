#include "session/update_steps.h"

#include <utility>

namespace updater {

UpdateSteps::UpdateSteps(SessionValues& values, SessionView& view, HttpClient& client,
                         Browser& browser, std::u16string bootstrap_host, HttpTimeouts timeouts)
    : client_(client),
      timeouts_(timeouts),
      fetch_(client, values.ResponseText),
      queries_(values, fetch_, view, std::move(bootstrap_host)),
      check_(values, view, [this] { return queries_.get_necessary_files(); }, browser) {}

void UpdateSteps::configure_http_client() { client_.configure(timeouts_); }

std::u16string UpdateSteps::get_url_ssl() { return queries_.get_url_ssl(); }

std::u16string UpdateSteps::get_sid() { return queries_.get_sid(); }

std::u16string UpdateSteps::get_select_games() { return queries_.get_select_games(); }

void UpdateSteps::Enable_Check() { check_.Enable_Check(); }

}  // namespace updater
