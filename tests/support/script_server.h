#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_socket.h"
#include "tests/support/test_certs.h"

namespace updater::testing {

// One scripted answer to one request, e.g.
//   Reply(http_response(200, "x"))                   send, keep the connection
//   Reply(http_response(200, "x")).then_close()      send, then close
//   Reply().then_close()                             close without a byte
//   Reply("HTTP/1.1 200 OK\r\n").stall_for(2000ms)   send, then stay silent
struct Reply {
  Reply() = default;
  explicit Reply(std::string raw) : bytes(std::move(raw)) {}

  // After what was sent so far, stay silent for `pause` (the server still
  // goes at once when destroyed, and the connection ends at once when the
  // client closes it meanwhile), then send `later`. Calls add up, so a reply
  // can trickle in several pieces.
  Reply&& stall_for(std::chrono::milliseconds pause, std::string later = {}) && {
    pauses.push_back(Pause{pause, std::move(later)});
    return std::move(*this);
  }
  // Close the connection once everything is sent.
  Reply&& then_close() && {
    close = true;
    return std::move(*this);
  }

  struct Pause {
    std::chrono::milliseconds length{0};
    std::string then;
  };

  std::string bytes;  // sent exactly as they stand
  std::vector<Pause> pauses;
  bool close = false;
};

// A request exactly as it arrived: every byte up to and including the blank
// line (plus a body when it carried a Content-Length).
struct RecordedRequest {
  std::size_t connection = 0;  // 0 for the first connection accepted, and so on
  std::string raw;

  std::string method() const;  // "GET", "HEAD", ...
  std::string target() const;  // the request target as sent
  // Header lines in order, each without its CR LF ("Host: 127.0.0.1:4711").
  std::vector<std::string> header_lines() const;
  // Value of the first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// "HTTP/1.1 <code> <reason>\r\nContent-Length: <n>\r\n<headers>\r\n<body>";
// each entry of `headers` is one line without CR LF ("Location: /next").
std::string http_response(int code, std::string_view body = {},
                          const std::vector<std::string>& headers = {});
// The same status line and headers (Content-Length of `body` included) without
// the body, as the answer to a HEAD.
std::string http_head_response(int code, std::string_view body = {},
                               const std::vector<std::string>& headers = {});

// Which certificate a TLS test server presents.
enum class ServerCert { kLocalhost, kWrongHost, kUntrusted };

// A loopback HTTP/1.1 server on 127.0.0.1 and a port chosen at run time. It
// serves keep-alive connections on threads of its own and answers the
// requests, in the order they arrive, from a queue of scripted replies. When
// the queue is empty it answers 500 "no scripted reply". Goes down cleanly in
// its destructor, also while clients are still connected.
class ScriptServer {
 public:
  // Plain HTTP.
  ScriptServer();
  // HTTPS with one of the run's test certificates (see test_certs.h).
  explicit ScriptServer(ServerCert cert);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Queues a reply.
  void reply(std::string raw);
  void reply(Reply reply);

  std::uint16_t port() const { return port_; }
  bool tls() const;
  // "http://127.0.0.1:<port><path>", or "https://localhost:<port><path>" for
  // TLS (so that the client sends a server name). `host` replaces the host.
  std::string url(std::string_view path = "/") const;
  std::string url(std::string_view path, std::string_view host) const;

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far (including ones whose TLS handshake failed).
  std::size_t connections() const;
  // Scripted replies not yet used.
  std::size_t pending_replies() const;
  // Server name that the client sent on that TLS connection, empty for none.
  std::string server_name(std::size_t connection) const;
  // Waits until the peer closed that connection (or the server closed it after
  // a reply with `close`); false when it is still open after `timeout`.
  bool wait_closed(std::size_t connection,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;

 private:
  struct Connection;
  struct Tls;

  void start();
  void accept_loop();
  void serve(Connection& connection);
  std::optional<Reply> next_reply();
  bool stopping() const;
  // Waits out `pause`; true when the server stops or the peer on `fd` closes
  // the connection before its end.
  bool silent_until_gone(const Socket& socket, std::chrono::milliseconds pause) const;

  // How often a pause looks whether the client is still there.
  static constexpr std::chrono::milliseconds kPeerCheckInterval{10};

  std::unique_ptr<Tls> tls_;
  Socket listener_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stop_ = false;
  std::deque<Reply> script_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace updater::testing
