#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "tools/update_server/request_log.h"
#include "tools/update_server/request_reader.h"
#include "tools/update_server/update_service.h"

namespace updater::server {

// What a connection may take before the server refuses or closes it.
struct ConnectionLimits {
  RequestLimits request;
  // From the connection's start (after its TLS handshake), or from the first
  // byte of a later request, until its header block is whole; then 408.
  std::chrono::milliseconds header_timeout{10000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{1000};
  std::chrono::milliseconds handshake_timeout{5000};
  // Open connections of all listeners together; one more is answered 503.
  std::size_t max_connections = 10000;
  // Requests served on one connection before the server closes it.
  int max_requests_per_connection = 1000;
};

// Listening sockets of one port and what they serve.
struct EngineListener {
  // Bound and listening; they stay the caller's. Loop i accepts from
  // socket i modulo their number (one each on SO_REUSEPORT, or all from one).
  std::vector<int> fds;
  SSL_CTX* tls = nullptr;  // nullptr: plain HTTP
  const Routes* routes = nullptr;
};

// Serves HTTP/1.1 on event loops (libevent), each loop on its own thread,
// every loop accepting on every listener's port; no thread is tied to a
// connection, so idle and trickling connections cost only their memory.
class HttpEngine {
 public:
  HttpEngine(std::vector<EngineListener> listeners, ConnectionLimits limits, int loops, LogSink log,
             LoopHooks hooks = {});
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Starts the loops. `on_unexpected_end` runs on a loop's thread if that
  // loop ends without stop().
  void start(std::function<void()> on_unexpected_end);
  // Ends the loops, closes every connection and waits. Safe to call twice.
  void stop();

  std::size_t open_connections() const;

  struct Loop;
  struct Shared;
  struct AcceptContext;

 private:
  std::unique_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::unique_ptr<AcceptContext>> contexts_;
  bool started_ = false;
};

}  // namespace updater::server
