#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "protocol/http/http_reply.h"

namespace updater {

// What kind of trouble ended a request, for the diagnostic line that tells
// failures apart when the status text shows them all alike.
enum class HttpFailure {
  kOther,
  kBadUrl,
  kNameNotResolved,
  kConnectionRefused,
  kCannotConnect,
  kConnectTimedOut,
  kReadTimedOut,
  kConnectionClosed,
  kMalformedResponse,
  kCertificateNotTrusted,
  kWrongHost,
  kTls,
  kStatus,
};

// A request that failed: transport, TLS, time-out or protocol trouble. The
// message is the full sentence for a person (it names the URL); the cause is
// the short reason in words ("connection refused", "HTTP status 500").
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& message, HttpFailure kind = HttpFailure::kOther,
                     std::string cause = {})
      : std::runtime_error(message),
        kind_(kind),
        cause_(cause.empty() ? message : std::move(cause)) {}

  HttpFailure kind() const noexcept { return kind_; }
  const std::string& cause() const noexcept { return cause_; }
  // What the failed call received before it failed; empty when the error
  // did not come from a call of the client.
  const HttpReply& reply() const noexcept {
    static const HttpReply none;
    return reply_ ? *reply_ : none;
  }
  void set_reply(HttpReply reply) { reply_ = std::make_shared<const HttpReply>(std::move(reply)); }

 private:
  HttpFailure kind_;
  std::string cause_;
  // Shared, so that copying the error cannot fail.
  std::shared_ptr<const HttpReply> reply_;
};

// The server answered with a status that the client treats as an error.
class HttpStatusError : public HttpError {
 public:
  HttpStatusError(int status_code, const std::string& message, std::string cause = {})
      : HttpError(message, HttpFailure::kStatus,
                  cause.empty() ? "HTTP status " + std::to_string(status_code) : std::move(cause)),
        status_code_(status_code) {}
  int status_code() const noexcept { return status_code_; }

 private:
  int status_code_;
};

}  // namespace updater
