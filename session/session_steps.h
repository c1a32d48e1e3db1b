#pragma once

#include <string>

namespace updater {

// The long steps that the session controller calls on its ticks. The real
// implementation talks to the update server; tests substitute recording fakes.
class SessionSteps {
 public:
  virtual ~SessionSteps() = default;
  // Gives the HTTP client its TLS layer and time limits.
  virtual void configure_http_client() = 0;
  // The three login queries; each returns the joined answer or "False".
  virtual std::u16string get_url_ssl() = 0;
  virtual std::u16string get_sid() = 0;
  virtual std::u16string get_select_games() = 0;
  // The installed-version check; shows its outcome itself.
  virtual void Enable_Check() = 0;
};

}  // namespace updater
