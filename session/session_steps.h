#pragma once

#include <functional>
#include <memory>
#include <string>

namespace updater {

class HttpClient;
class SessionView;
struct SessionValues;

// The long steps that the session controller calls on its ticks. The real
// implementation talks to the update server; tests substitute recording fakes.
class SessionSteps {
 public:
  virtual ~SessionSteps() = default;
  // Gives the HTTP client its time limits (its TLS layer comes with its
  // first use).
  virtual void configure_http_client() = 0;
  // Loads the HTTP and TLS libraries ahead of the first request, once the
  // window's first picture is on screen.
  virtual void prepare_http_client() = 0;
  // The three login queries; each returns the joined answer or "False".
  virtual std::u16string query_base_url() = 0;
  virtual std::u16string query_session_id() = 0;
  virtual std::u16string query_game_list() = 0;
  // The installed-version check; shows its outcome itself and returns the
  // file-groups answer it acted on, or "False".
  virtual std::u16string check_installed_version() = 0;
};

// Makes the session's steps once a window and its HTTP client exist.
using SessionStepsFactory =
    std::function<std::unique_ptr<SessionSteps>(SessionValues&, SessionView&, HttpClient&)>;

}  // namespace updater
