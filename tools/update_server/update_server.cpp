#include "tools/update_server/update_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

namespace updater::server {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(5);

// The oldest queued OpenSSL error as text; the queue is cleared afterwards.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

std::string peer_address(const SSL* ssl) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int fd = SSL_get_fd(ssl);
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "-";
  std::array<char, INET6_ADDRSTRLEN> text{};
  const void* raw =
      address.ss_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
  if (::inet_ntop(address.ss_family, raw, text.data(), text.size()) == nullptr) return "-";
  return text.data();
}

// Logs a TLS handshake that failed, with OpenSSL's reason: a client that does
// not trust the certificate says so with its alert ("tlsv1 alert unknown
// ca"), and nothing else would leave a trace, since no request ever arrives.
// The handshake runs on a non-blocking socket, so an exit without a queued
// error is a wait for more data, not a failure.
void free_peer(void*, void* peer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(peer);
}

// The peer's address, noted when the handshake starts: a client that gives
// up closes its end at once, and then the socket no longer knows it.
int peer_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_peer);
  return index;
}

void log_failed_handshake(const SSL* ssl, int where, int result) {
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && SSL_get_ex_data(ssl, peer_index()) == nullptr) {
    SSL_set_ex_data(const_cast<SSL*>(ssl), peer_index(), new std::string(peer_address(ssl)));
    return;
  }
  if ((where & SSL_CB_EXIT) == 0 || result > 0) return;
  const unsigned long error = ERR_peek_error();
  if (error == 0) return;
  const auto* log = static_cast<const LogSink*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (log == nullptr || !*log) return;
  const char* reason = ERR_reason_error_string(error);
  const auto* peer = static_cast<const std::string*>(SSL_get_ex_data(ssl, peer_index()));
  (*log)(format_connection_log(
      peer != nullptr ? *peer : peer_address(ssl),
      std::string("TLS handshake failed: ") + (reason != nullptr ? reason : "unknown reason")));
}

// Whether the certificate names `host` (a DNS name or an IP address), as
// the updater checks it.
bool certificate_names(X509* cert, const std::string& host) {
  if (cert == nullptr) return false;
  const std::string bare =
      host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
  if (X509_check_ip_asc(cert, bare.c_str(), 0) == 1) return true;
  return X509_check_host(cert, bare.c_str(), bare.size(), 0, nullptr) == 1;
}

std::unique_ptr<httplib::Server> make_tls_server(const ServerOptions& options, const LogSink* log) {
  if (options.cert_file.empty() || options.key_file.empty()) {
    throw ServerError(
        "the HTTPS listener needs a certificate and a key (or plain HTTP for the base)");
  }
  std::string error;
  auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    const std::string cert = options.cert_file.string();
    const std::string key = options.key_file.string();
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(&ctx,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) != 1) {
      error = "cannot use the certificate " + cert + ": " + openssl_error();
    } else if (SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      error = "cannot use the private key " + key + ": " + openssl_error();
    } else if (SSL_CTX_check_private_key(&ctx) != 1) {
      error = "the private key " + key + " does not belong to the certificate " + cert;
      ERR_clear_error();
    } else if (!certificate_names(SSL_CTX_get0_certificate(&ctx), options.base_host) && log &&
               *log) {
      (*log)(
          "warning: the certificate " + cert + " does not name the base host " + options.base_host +
          "; the updater will refuse the base URL (give --base-host a name the certificate holds)");
    }
    SSL_CTX_set_app_data(&ctx, const_cast<LogSink*>(log));
    SSL_CTX_set_info_callback(&ctx, &log_failed_handshake);
    return error.empty();
  });
  if (!server->is_valid())
    throw ServerError(error.empty() ? "cannot set up TLS: " + openssl_error() : error);
  return server;
}

int bind_listener(httplib::Server& server, const std::string& address, int port,
                  const std::atomic<int>& socket) {
  errno = 0;
  const int bound = port == 0 ? server.bind_to_any_port(address)
                              : (server.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    std::string message = "cannot listen on " + host_for_url(address) + ":" + std::to_string(port);
    if (errno != 0) message += std::string(" (") + std::strerror(errno) + ")";
    throw ServerError(message);
  }
  // The library listens with a queue of five: a burst of new connections
  // beyond that is dropped by the kernel and retried by the clients a second
  // later. Listening again on the same socket only makes the queue longer.
  if (socket >= 0) ::listen(socket, SOMAXCONN);
  return bound;
}

// Why `url` cannot be what the bootstrap answers, or nothing when it can.
std::optional<std::string> public_base_url_problem(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return "must begin with https:// or http://";
  }
  if (url.ends_with('/')) return "must not end with \"/\" (every path begins with one)";
  if (url.find_first_of("?# \t\r\n") != std::string::npos) {
    return "must hold no query, fragment, space or line break";
  }
  return std::nullopt;
}

Request to_request(const httplib::Request& request) {
  Request value;
  value.method = request.method;
  value.path = request.path;
  value.remote_addr = request.remote_addr;
  // Several X-Forwarded-For lines are one list, in the order they came: a
  // balancer adds its own line after the client's.
  const auto [first, last] = request.headers.equal_range("X-Forwarded-For");
  for (auto header = first; header != last; ++header) {
    if (!value.forwarded_for.empty()) value.forwarded_for += ", ";
    value.forwarded_for += header->second;
  }
  value.params.insert(request.params.begin(), request.params.end());
  return value;
}

// Serves every GET and HEAD through `routes`; a path without a handler is 404.
void mount(httplib::Server& server, const Routes& routes) {
  server.Get(".*", [&routes](const httplib::Request& request, httplib::Response& response) {
    const Handler* handler = routes.find(request.path);
    if (handler == nullptr) {
      response.status = 404;
      return;
    }
    const Answer answer = (*handler)(to_request(request));
    response.status = answer.status;
    response.set_content(answer.body, answer.content_type.c_str());
  });
}

}  // namespace

std::string host_for_url(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

UpdateServer::UpdateServer(Catalog catalog, ServerOptions options, LogSink log)
    : options_(std::move(options)),
      log_(std::move(log)),
      service_(std::move(catalog), make_session_store(options_.sessions, log_), log_,
               options_.sessions.trusted_proxies) {
  if (const auto problem = public_base_url_problem(options_.public_base_url);
      !options_.public_base_url.empty() && problem) {
    throw ServerError("the public base URL \"" + options_.public_base_url + "\" " + *problem);
  }
  base_ =
      options_.plain_base ? std::make_unique<httplib::Server>() : make_tls_server(options_, &log_);
  bootstrap_ = std::make_unique<httplib::Server>();
  const auto threads = static_cast<std::size_t>(std::max(options_.threads, 1));
  for (auto [server, socket] :
       {std::pair{base_.get(), &base_socket_}, std::pair{bootstrap_.get(), &bootstrap_socket_}}) {
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server->set_keep_alive_timeout(options_.keep_alive_seconds);
    server->set_keep_alive_max_count(
        static_cast<std::size_t>(std::max(options_.keep_alive_max_requests, 1)));
    // Headers and body go out as separate small sends; without this each
    // answer waits for the client's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, which would let a second
    // server share a fixed port in silence; a port in use must be an error.
    server->set_socket_options([socket](socket_t sock) {
      const int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      *socket = sock;
    });
    server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
      if (log_) log_(format_request_log(to_request(request), response.status));
    });
    // An internal failure answers 500 without telling the client what went wrong.
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
          response.status = 500;
          response.set_content("", "text/plain");
        });
  }
  service_.add_base_routes(base_routes_);
  mount(*base_, base_routes_);

  base_port_ = bind_listener(*base_, options_.bind_address, options_.base_port, base_socket_);
  base_url_ = !options_.public_base_url.empty()
                  ? options_.public_base_url
                  : std::string(options_.plain_base ? "http" : "https") + "://" +
                        host_for_url(options_.base_host) + ":" + std::to_string(base_port_);
  UpdateService::add_bootstrap_routes(bootstrap_routes_, base_url_);
  mount(*bootstrap_, bootstrap_routes_);
  bootstrap_port_ =
      bind_listener(*bootstrap_, options_.bind_address, options_.bootstrap_port, bootstrap_socket_);
}

UpdateServer::~UpdateServer() { stop(); }

std::string UpdateServer::bootstrap_url() const {
  return "http://" + host_for_url(options_.bind_address) + ":" + std::to_string(bootstrap_port_);
}

void UpdateServer::run(httplib::Server& server, std::atomic<bool>& finished) {
  server.listen_after_bind();
  finished = true;
  if (!stopping_ && on_unexpected_end_) on_unexpected_end_();
}

void UpdateServer::start(std::function<void()> on_unexpected_end) {
  on_unexpected_end_ = std::move(on_unexpected_end);
  base_thread_ = std::thread([this] { run(*base_, base_finished_); });
  bootstrap_thread_ = std::thread([this] { run(*bootstrap_, bootstrap_finished_); });
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!base_->is_running() || !bootstrap_->is_running()) {
    if (base_finished_ || bootstrap_finished_ || std::chrono::steady_clock::now() > deadline) {
      stop();
      throw ServerError("the listeners on " + bootstrap_url() + " and " + base_url_ +
                        " did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void UpdateServer::stop() {
  stopping_ = true;
  stop_listener(*bootstrap_, bootstrap_thread_, bootstrap_finished_);
  stop_listener(*base_, base_thread_, base_finished_);
}

void UpdateServer::stop_listener(httplib::Server& server, std::thread& thread,
                                 const std::atomic<bool>& finished) {
  if (!thread.joinable()) return;
  // The server's stop() only reaches an accept loop that has begun.
  while (!server.is_running() && !finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.stop();
  thread.join();
}

}  // namespace updater::server
