#pragma once

#include <string>

#include "protocol/fetch.h"
#include "protocol/http_client.h"
#include "protocol/server_queries.h"
#include "protocol/session_values.h"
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
              std::u16string bootstrap_host, HttpTimeouts timeouts = {});
  // The members refer to each other: a copy would query through the original.
  UpdateSteps(const UpdateSteps&) = delete;
  UpdateSteps& operator=(const UpdateSteps&) = delete;

  void configure_http_client() override;
  std::u16string get_url_ssl() override;
  std::u16string get_sid() override;
  std::u16string get_select_games() override;
  void Enable_Check() override;

 private:
  HttpClient& client_;
  HttpTimeouts timeouts_;
  FetchProcedure fetch_;
  ServerQueries queries_;
  VersionCheck check_;
};

}  // namespace updater
