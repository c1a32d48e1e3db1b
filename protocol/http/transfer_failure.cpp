#include "protocol/http/transfer_failure.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "protocol/http/http_error.h"
#include "protocol/http/socket_error.h"
#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

std::string in_ms(std::chrono::milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

[[noreturn]] void raise_unsupported_protocol(const FailedTransfer& failed) {
  if (failed.connected) {
    // curl refuses a status line without a proper code before the header
    // callback sees it: a response without a status code.
    throw HttpStatusError(
        -1, failed.where + " sent a malformed status line (" + failed.shown + "): " + failed.detail,
        "malformed status line");
  }
  throw HttpError("cannot request " + failed.shown + ": " + failed.detail +
                  (failed.https ? " (TLS is not available in this build)" : ""));
}

[[noreturn]] void raise_malformed_response(const FailedTransfer& failed) {
  throw HttpError(
      failed.where + " sent a malformed response (" + failed.shown + "): " + failed.detail,
      HttpFailure::kMalformedResponse, "malformed response: " + failed.detail);
}

[[noreturn]] void raise_name_not_resolved(const FailedTransfer& failed) {
  throw HttpError("cannot resolve the host name \"" + failed.host + "\" (" + failed.shown +
                      "): " + failed.detail,
                  HttpFailure::kNameNotResolved, "name not resolved: " + failed.host);
}

// A refused connection and one that could not be made for another reason
// (no route, network down) call for different help.
[[noreturn]] void raise_cannot_connect(const FailedTransfer& failed) {
  long socket_error = 0;
  if (curl_easy_getinfo(failed.easy, CURLINFO_OS_ERRNO, &socket_error) != CURLE_OK) {
    socket_error = 0;
  }
  const std::string message =
      "cannot connect to " + failed.where + " (" + failed.shown + "): " + failed.detail;
  if (is_connection_refused(socket_error)) {
    throw HttpError(message, HttpFailure::kConnectionRefused, "connection refused");
  }
  throw HttpError(
      message, HttpFailure::kCannotConnect,
      "cannot connect: " + (socket_error != 0
                                ? system_error_text(static_cast<unsigned long>(socket_error))
                                : failed.detail));
}

[[noreturn]] void raise_timed_out(const FailedTransfer& failed) {
  if (!failed.connected) {
    throw HttpError("connection to " + failed.where + " timed out after " +
                        in_ms(failed.timeouts.connect) + " (" + failed.shown + ")",
                    HttpFailure::kConnectTimedOut,
                    "timed out: no connection within " + in_ms(failed.timeouts.connect));
  }
  throw HttpError("request to " + failed.shown + " timed out: " + failed.detail,
                  HttpFailure::kReadTimedOut, "timed out: " + failed.detail);
}

[[noreturn]] void raise_closed_before_status_line(const FailedTransfer& failed) {
  throw HttpError(
      failed.where + " closed the connection before sending a status line (" + failed.shown + ")",
      HttpFailure::kConnectionClosed, "connection closed before a status line");
}

// The certificate check failed: either the chain does not lead to a trusted
// root (OpenSSL says why), or the chain is fine and the certificate is for
// another host.
[[noreturn]] void raise_not_verified(const FailedTransfer& failed) {
  long verify_result = X509_V_OK;
  if (curl_easy_getinfo(failed.easy, CURLINFO_SSL_VERIFYRESULT, &verify_result) != CURLE_OK) {
    verify_result = X509_V_OK;
  }
  const std::string message =
      "TLS with " + failed.where + " failed (" + failed.shown + "): " + failed.detail;
  // curl checks the host name itself after the chain passed; it says so in
  // its message and leaves an unspecific verify result behind.
  const bool chain_passed = verify_result == X509_V_OK || verify_result == X509_V_ERR_UNSPECIFIED;
  if (verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
      (chain_passed && failed.detail.find("host name") != std::string::npos)) {
    throw HttpError(message, HttpFailure::kWrongHost,
                    "wrong host: the certificate does not name " + failed.host);
  }
  throw HttpError(message, HttpFailure::kCertificateNotTrusted,
                  "certificate not trusted: " +
                      (chain_passed ? failed.detail
                                    : std::string(X509_verify_cert_error_string(verify_result))));
}

[[noreturn]] void raise_tls_failure(const FailedTransfer& failed) {
  throw HttpError("TLS with " + failed.where + " failed (" + failed.shown + "): " + failed.detail,
                  HttpFailure::kTls, "TLS failed: " + failed.detail);
}

[[noreturn]] void raise_other_failure(const FailedTransfer& failed) {
  throw HttpError("request to " + failed.shown + " failed: " + failed.detail);
}

struct CurlFailure {
  CURLcode result;
  void (*raise)(const FailedTransfer&);
};

// Every result code that the client tells apart; any other is a failure of
// no particular kind, in curl's words.
constexpr CurlFailure kCurlFailures[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, raise_unsupported_protocol},
    {CURLE_WEIRD_SERVER_REPLY, raise_malformed_response},
    {CURLE_COULDNT_RESOLVE_HOST, raise_name_not_resolved},
    {CURLE_COULDNT_CONNECT, raise_cannot_connect},
    {CURLE_OPERATION_TIMEDOUT, raise_timed_out},
    {CURLE_GOT_NOTHING, raise_closed_before_status_line},
    {CURLE_PEER_FAILED_VERIFICATION, raise_not_verified},
    {CURLE_SSL_CONNECT_ERROR, raise_tls_failure},
    {CURLE_SSL_CERTPROBLEM, raise_tls_failure},
    {CURLE_SSL_CIPHER, raise_tls_failure},
    {CURLE_SSL_CACERT_BADFILE, raise_tls_failure},
    {CURLE_SSL_ENGINE_INITFAILED, raise_tls_failure},
    {CURLE_SSL_ISSUER_ERROR, raise_tls_failure},
    {CURLE_SSL_CRL_BADFILE, raise_tls_failure},
    {CURLE_SSL_SHUTDOWN_FAILED, raise_tls_failure},
};

}  // namespace

void raise_transfer_error(const FailedTransfer& failed) {
  const auto found =
      std::find_if(std::begin(kCurlFailures), std::end(kCurlFailures),
                   [&failed](const CurlFailure& entry) { return entry.result == failed.result; });
  (found != std::end(kCurlFailures) ? found->raise : raise_other_failure)(failed);
  // Every entry raises; this keeps the promise of [[noreturn]] for the compiler.
  raise_other_failure(failed);
}

void raise_no_data(const FailedTransfer& failed) {
  throw HttpError("no data from " + failed.where + " for " + in_ms(failed.timeouts.read) + " (" +
                      failed.shown + ")",
                  HttpFailure::kReadTimedOut,
                  "timed out: no data for " + in_ms(failed.timeouts.read));
}

void raise_out_of_time(const FailedTransfer& failed) {
  throw HttpError("no complete answer from " + failed.where + " within " +
                      in_ms(failed.timeouts.whole) + " (" + failed.shown + ")",
                  HttpFailure::kReadTimedOut,
                  "timed out: no complete answer within " + in_ms(failed.timeouts.whole));
}

}  // namespace updater
