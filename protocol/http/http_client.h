#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/http/byte_sink.h"
#include "protocol/http/http_limits.h"
#include "protocol/http/http_reply.h"
#include "protocol/http/wait_hook.h"

namespace updater {

// The time limits of a client; the defaults are the updater's (tests shorten
// them).
struct HttpTimeouts {
  // Covers the TCP connect and the TLS handshake.
  std::chrono::milliseconds connect{kConnectLimit};
  // Longest wait for any data once connected.
  std::chrono::milliseconds read{kReadLimit};
  // One call of head() or get() as a whole, redirects included.
  std::chrono::milliseconds whole{kWholeRequestLimit};
};

// The one HTTP/1.1 client of the updater (HEAD and GET, cookies kept in
// memory, redirects followed in its own loop, TLS with verification).
// Failures raise HttpError; error statuses raise HttpStatusError; a request
// that the wait hook gave up raises RequestAbandoned.
class HttpClient {
 public:
  explicit HttpClient(HttpTimeouts timeouts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The start-up configuration: the time limits. The HTTP and TLS libraries
  // are loaded by prepare() or, at the latest, by the first request.
  void configure(HttpTimeouts timeouts);
  // Loads the HTTP and TLS libraries ahead of the first request; throws
  // HttpError when they cannot be initialised.
  void prepare();

  // Called while a request waits on the network (wait_hook.h); null for none.
  // The hook must outlive the client or be replaced before it goes.
  void set_wait_hook(WaitHook* hook);

  void set_follow_redirects(bool on);
  // Both return what the call received; an HttpError they raise carries it
  // too (HttpError::reply()).
  HttpReply head(std::u16string_view url);
  // On success the final response's body is in `sink`; on an error status
  // nothing is written into it. A body larger than kAnswerLimitBytes raises
  // HttpError, and the sink is cut back to where it stood.
  HttpReply get(std::u16string_view url, ByteSink& sink);
  // Closes the open connection, TLS included. Cookies survive it.
  void disconnect() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace updater
