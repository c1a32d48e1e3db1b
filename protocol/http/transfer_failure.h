#pragma once

#include <curl/curl.h>

#include <string>

#include "protocol/http/http_client.h"

namespace updater {

// What the client knows of one request-response exchange that failed, for
// the error that tells a person what went wrong and the diagnostic line why.
struct FailedTransfer {
  CURL* easy = nullptr;  // the handle, for what curl keeps about the failure
  CURLcode result = CURLE_OK;
  std::string detail;  // curl's own words for the failure
  std::string where;   // "host:port"
  std::string shown;   // the URL without user name and password
  std::string host;
  bool https = false;
  bool connected = false;  // a connection was made and the request about to go out
  HttpTimeouts timeouts;
};

// Raises the HttpError (an HttpStatusError for a response without a proper
// status line) for an exchange that curl ended with `failed.result`, its kind
// and cause taken from one table of curl's result codes.
[[noreturn]] void raise_transfer_error(const FailedTransfer& failed);

// The client's own limits, which it keeps itself rather than through curl.
// Both raise the read time-out kind.
[[noreturn]] void raise_no_data(const FailedTransfer& failed);
[[noreturn]] void raise_out_of_time(const FailedTransfer& failed);

}  // namespace updater
