#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tools/update_server/catalog.h"
#include "tools/update_server/request_log.h"
#include "tools/update_server/session_settings.h"
#include "tools/update_server/update_service.h"

namespace updater::server {

// A listener that cannot be set up: a port in use, an unreadable certificate.
class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServerOptions {
  std::string bind_address = "127.0.0.1";
  int bootstrap_port = 0;  // 0: any free port
  int base_port = 0;
  // The host written into the base URL; the certificate must name it.
  std::string base_host = "localhost";
  // Serve the base endpoints over plain HTTP instead of HTTPS.
  bool plain_base = false;
  std::filesystem::path cert_file;  // PEM, may hold the chain after the leaf
  std::filesystem::path key_file;   // PEM
  // What the bootstrap answers; empty: the base listener's own URL. Behind a
  // load balancer, the balancer's https address.
  std::string public_base_url;
  SessionSettings sessions;
  // Worker threads of each listener. A worker serves one connection at a
  // time, for as long as the client keeps it open; connections beyond this
  // number wait for a free worker.
  int threads = 64;
  // How long an idle kept-alive connection holds a worker; also bounds how
  // long stop() may wait for one.
  int keep_alive_seconds = 1;
  // Requests served on one connection before the server closes it.
  int keep_alive_max_requests = 1000;
};

// The two listeners: the bootstrap over plain HTTP, and the base endpoints
// over HTTPS (or plain HTTP). Both are bound when the object is made, so the
// ports and URLs are known before start().
class UpdateServer {
 public:
  UpdateServer(Catalog catalog, ServerOptions options, LogSink log = {});
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Starts serving on two threads and returns once both accept requests.
  // `on_unexpected_end` runs on a listener thread if that listener stops
  // without stop() having been called.
  void start(std::function<void()> on_unexpected_end = {});
  // Stops both listeners and waits for their threads. Safe to call twice.
  void stop();

  int bootstrap_port() const { return bootstrap_port_; }
  int base_port() const { return base_port_; }
  // "http://127.0.0.1:PORT": the host:port is what the updater's UPDATE_HOST takes.
  std::string bootstrap_url() const;
  // What the bootstrap answers, e.g. "https://localhost:PORT".
  const std::string& base_url() const { return base_url_; }
  const UpdateService& service() const { return service_; }
  // Serves `catalog` from the next request on; requests under way finish
  // with the catalog they started with.
  void replace_catalog(Catalog catalog) { service_.replace_catalog(std::move(catalog)); }

 private:
  void run(httplib::Server& server, std::atomic<bool>& finished);
  static void stop_listener(httplib::Server& server, std::thread& thread,
                            const std::atomic<bool>& finished);

  ServerOptions options_;
  LogSink log_;
  UpdateService service_;
  Routes base_routes_;
  Routes bootstrap_routes_;
  std::unique_ptr<httplib::Server> bootstrap_;
  std::unique_ptr<httplib::Server> base_;
  int bootstrap_port_ = 0;
  int base_port_ = 0;
  std::string base_url_;
  // The listening sockets, noted when the library makes them.
  std::atomic<int> base_socket_{-1};
  std::atomic<int> bootstrap_socket_{-1};
  std::function<void()> on_unexpected_end_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> bootstrap_finished_{false};
  std::atomic<bool> base_finished_{false};
  std::thread bootstrap_thread_;
  std::thread base_thread_;
};

// "[::1]" for an IPv6 literal, the host itself otherwise.
std::string host_for_url(const std::string& host);

}  // namespace updater::server
