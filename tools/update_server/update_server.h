#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/files/unique_fd.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/http_engine.h"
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
  // Event-loop threads, each serving connections of both listeners; 0: one
  // per CPU the process may run on, at most 4. With Redis sessions each loop
  // has a connection to Redis of its own, which it never waits on.
  int threads = 0;
  ConnectionLimits limits;
};

// The number of event loops `options` ask for once 0 is resolved.
int event_loops(const ServerOptions& options);

// The two listeners: the bootstrap over plain HTTP, and the base endpoints
// over HTTPS (or plain HTTP). Both are bound when the object is made, so the
// ports and URLs are known before start().
class UpdateServer {
 public:
  UpdateServer(Catalog catalog, ServerOptions options, LogSink log = {});
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Starts serving and returns once both listeners accept requests.
  // `on_unexpected_end` runs on a loop's thread if that loop stops without
  // stop() having been called.
  void start(std::function<void()> on_unexpected_end = {});
  // Stops serving, closes every connection and waits for the loops' threads.
  // Safe to call twice.
  void stop();

  int bootstrap_port() const { return bootstrap_port_; }
  int base_port() const { return base_port_; }
  // "http://127.0.0.1:PORT": the host:port is what the updater's UPDATE_HOST takes.
  std::string bootstrap_url() const;
  // What the bootstrap answers, e.g. "https://localhost:PORT".
  const std::string& base_url() const { return base_url_; }
  const UpdateService& service() const { return service_; }
  // Connections open now, on both listeners.
  std::size_t open_connections() const { return engine_->open_connections(); }
  // Serves `catalog` from the next request on; requests under way finish
  // with the catalog they started with.
  void replace_catalog(Catalog catalog) { service_.replace_catalog(std::move(catalog)); }

 private:
  struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };

  ServerOptions options_;
  LogSink log_;
  UpdateService service_;
  Routes base_routes_;
  Routes bootstrap_routes_;
  std::unique_ptr<SSL_CTX, SslCtxFree> tls_;
  std::vector<UniqueFd> base_sockets_;  // one per event loop
  std::vector<UniqueFd> bootstrap_sockets_;
  int bootstrap_port_ = 0;
  int base_port_ = 0;
  std::string base_url_;
  std::unique_ptr<HttpEngine> engine_;
};

// "[::1]" for an IPv6 literal, the host itself otherwise.
std::string host_for_url(const std::string& host);

}  // namespace updater::server
