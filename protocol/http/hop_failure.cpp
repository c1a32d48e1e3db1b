#include "protocol/http/hop_failure.h"

#include <exception>

#include "protocol/http/http_error.h"
#include "protocol/http/http_limits.h"
#include "protocol/http/transfer_failure.h"

namespace updater {
namespace {

std::string status_text(int code, const std::string& line) {
  return line.empty() ? std::to_string(code) : "\"" + line + "\"";
}

// Why a status that ends a call is an error, for its message.
std::string why_status_fails(int code, bool following_redirects) {
  if (code == 304) return " (a conditional answer to a request that asked for none)";
  if (is_redirect(code) && following_redirects) return " without a Location";
  if (code == 401 || code == 407) return " (no credentials to offer)";
  return {};
}

FailedTransfer failed_transfer(const Hop& hop, CURLcode result, const RequestTarget& target,
                               const char* error_buffer, const HttpTimeouts& timeouts) {
  FailedTransfer failed;
  failed.easy = hop.easy;
  failed.result = result;
  failed.detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
  failed.where = target.where();
  failed.shown = target.shown;
  failed.host = target.host;
  failed.https = target.scheme == "https";
  failed.connected = hop.activity.connected;
  failed.timeouts = timeouts;
  return failed;
}

// What the callbacks saw before curl's result: the sink's own error, a
// malformed status line, an answer over the limit.
void raise_callback_failure(const Hop& hop, const RequestTarget& target) {
  if (hop.failure) std::rethrow_exception(hop.failure);
  if (hop.malformed_status_line) {
    throw HttpStatusError(-1, target.where() + " sent a malformed status line (" + target.shown +
                                  "): \"" + *hop.malformed_status_line + "\"");
  }
  if (hop.answer_too_large) {
    // Nothing of an answer that was refused stays in the sink.
    hop.sink->truncate(hop.sink_start);
    throw HttpError(std::string("answer larger than ") + kAnswerLimitText + " from " +
                    target.shown);
  }
}

}  // namespace

bool is_redirect(int code) { return code >= 300 && code < 400 && code != 304; }

void raise_status_error(int code, const std::string& status_line, const RequestTarget& target,
                        bool following_redirects) {
  const std::string why = why_status_fails(code, following_redirects);
  throw HttpStatusError(code, target.shown + " answered " + status_text(code, status_line) + why,
                        "HTTP status " + std::to_string(code) + why);
}

void raise_hop_failure(Hop& hop, const Transfer& transfer, const RequestTarget& target,
                       const char* error_buffer, const HttpTimeouts& timeouts) {
  raise_callback_failure(hop, target);
  const auto failed = [&](CURLcode result) {
    return failed_transfer(hop, result, target, error_buffer, timeouts);
  };
  // The connection ended before any answer; curl was about to send the
  // request again, which is the same event as a connection that sent nothing.
  if (hop.resend_refused) raise_transfer_error(failed(CURLE_GOT_NOTHING));
  if (transfer.end == TransferEnd::kOutOfTime) raise_out_of_time(failed({}));
  if (transfer.end == TransferEnd::kNoData) raise_no_data(failed({}));
  if (hop.refused_informational != 0) {
    throw HttpStatusError(
        hop.refused_informational,
        target.shown + " answered with the unexpected interim status " +
            status_text(hop.refused_informational, hop.status_line),
        "unexpected interim HTTP status " + std::to_string(hop.refused_informational));
  }
  if (transfer.result == CURLE_OK) {
    if (hop.headers_complete) return;
    throw HttpError(target.where() + " closed the connection in the middle of the response " +
                        "headers (" + target.shown + ")",
                    HttpFailure::kConnectionClosed,
                    "connection closed in the middle of the response headers");
  }
  if (transfer.result == CURLE_UNSUPPORTED_PROTOCOL && hop.activity.connected) {
    // A status line curl could not read at all: no status code was received.
    hop.reply->status = -1;
    hop.reply->location.clear();
  }
  raise_transfer_error(failed(transfer.result));
}

}  // namespace updater
