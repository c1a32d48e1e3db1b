#pragma once

#include <stdexcept>
#include <string>

namespace updater {

// A request that failed: transport, TLS, time-out or protocol trouble.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a status that the client treats as an error.
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(int status_code, const std::string& message)
      : HttpError(message), status_code_(status_code) {}
  int status_code() const noexcept { return status_code_; }

 private:
  int status_code_;
};

}  // namespace updater
