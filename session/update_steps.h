#pragma once

#include <string>

#include "protocol/http/http_client.h"
#include "protocol/server/base_url_policy.h"
#include "protocol/server/fetch.h"
#include "protocol/server/server_queries.h"
#include "protocol/server/session_values.h"
#include "session/browser.h"
#include "session/session_steps.h"
#include "session/session_view.h"
#include "session/version_check.h"

namespace updater {

// The session's steps as they run for real: queries to the update server
// through the window's HTTP client, and the installed-version check.
class UpdateSteps : public SessionSteps {
 public:
  UpdateSteps(SessionValues& values, SessionView& view, HttpClient& client, Browser& browser,
              std::u16string bootstrap_host, HttpTimeouts timeouts = {},
              BaseUrlPolicy base_policy = {});
  // The members refer to each other: a copy would query through the original.
  UpdateSteps(const UpdateSteps&) = delete;
  UpdateSteps& operator=(const UpdateSteps&) = delete;

  void configure_http_client() override;
  void prepare_http_client() override;
  std::u16string query_base_url() override;
  std::u16string query_session_id() override;
  // Shows the list and fills it with the decoded names, then shows OK. A
  // malformed entry leaves the names before it in the list and OK hidden.
  std::u16string query_game_list() override;
  std::u16string check_installed_version() override;

 private:
  SessionView& view_;
  HttpClient& client_;
  HttpTimeouts timeouts_;
  FetchProcedure fetch_;
  ServerQueries queries_;
  VersionCheck check_;
};

// The steps of the shipped program: the queries start at `bootstrap_host`
// with the default limits. `browser` and `base_policy` must outlive every
// steps object the factory makes.
SessionStepsFactory update_steps_factory(Browser& browser, const BaseUrlPolicy& base_policy,
                                         std::u16string bootstrap_host);

}  // namespace updater
