#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "protocol/http/byte_sink.h"
#include "protocol/http/cookie_jar.h"
#include "protocol/http/http_reply.h"
#include "protocol/http/transfer_loop.h"

namespace updater {

// What one request-response exchange received; curl's callbacks below fill
// it, and nothing else. The client reads it once the transfer has ended.
struct Hop {
  // What the call has received so far, across its hops.
  HttpReply* reply = nullptr;
  CURL* easy = nullptr;
  ByteSink* sink = nullptr;
  const TransferClock* clock = nullptr;
  int status = 0;
  std::string status_line;
  std::string location;
  // True where a header block starts: at the first line, and after the
  // blank line that ends an interim block.
  bool expect_status_line = true;
  bool headers_complete = false;
  int refused_informational = 0;
  // A status line without a proper code, as it arrived.
  std::optional<std::string> malformed_status_line;
  Activity activity;
  // Body bytes delivered into the sink, and where the sink stood before.
  std::uint64_t delivered = 0;
  std::uint64_t sink_start = 0;
  bool answer_too_large = false;
  bool resend_refused = false;
  // The cookies as curl's jar held them after each Set-Cookie, in order.
  std::vector<Cookie> cookies;
  std::exception_ptr failure;
};

// curl's callbacks, each with the Hop as its user pointer. Only a success
// delivers its body into the sink; redirect and error bodies are dropped.
std::size_t on_hop_header(char* data, std::size_t size, std::size_t count, void* user);
std::size_t on_hop_body(char* data, std::size_t size, std::size_t count, void* user);
int on_hop_connected(void* user, char*, char*, int, int);

}  // namespace updater
