#include "tools/update_server/update_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

namespace updater::server {
namespace {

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

SSL_CTX* make_tls_context(const ServerOptions& options, const LogSink* log) {
  if (options.cert_file.empty() || options.key_file.empty()) {
    throw ServerError(
        "the HTTPS listener needs a certificate and a key (or plain HTTP for the base)");
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw ServerError("cannot set up TLS: " + openssl_error());
  const std::string cert = options.cert_file.string();
  const std::string key = options.key_file.string();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  std::string error;
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
    error = "cannot use the certificate " + cert + ": " + openssl_error();
  } else if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot use the private key " + key + ": " + openssl_error();
  } else if (SSL_CTX_check_private_key(ctx) != 1) {
    error = "the private key " + key + " does not belong to the certificate " + cert;
    ERR_clear_error();
  }
  if (!error.empty()) {
    SSL_CTX_free(ctx);
    throw ServerError(error);
  }
  if (!certificate_names(SSL_CTX_get0_certificate(ctx), options.base_host) && log && *log) {
    (*log)(
        "warning: the certificate " + cert + " does not name the base host " + options.base_host +
        "; the updater will refuse the base URL (give --base-host a name the certificate holds)");
  }
  SSL_CTX_set_app_data(ctx, const_cast<LogSink*>(log));
  SSL_CTX_set_info_callback(ctx, &log_failed_handshake);
  return ctx;
}

// A socket bound to `address`:`port` and listening; with `share`, other
// sockets of this process may listen on the same port (SO_REUSEPORT), and
// the kernel spreads new connections over them.
UniqueFd bind_socket(const std::string& address, int port, bool share) {
  const std::string where = host_for_url(address) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
      error != 0) {
    throw ServerError("cannot listen on " + where + " (" + ::gai_strerror(error) + ")");
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int yes = 1;
  if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      (share && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0) ||
      ::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    throw ServerError("cannot listen on " + where + " (" + std::strerror(errno) + ")");
  }
  return fd;
}

int bound_port(const UniqueFd& fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// `count` sockets listening on `address`:`port` (0: any free port), one per
// event loop, and the port they got. A fixed port is first bound alone, so a
// port that anyone holds (another server, or one listening with
// SO_REUSEPORT) is an error, never shared in silence.
std::pair<std::vector<UniqueFd>, int> listen_on(const std::string& address, int port, int count) {
  if (port != 0) (void)bind_socket(address, port, false);
  std::vector<UniqueFd> sockets;
  sockets.push_back(bind_socket(address, port, count > 1));
  const int bound = bound_port(sockets.front());
  while (static_cast<int>(sockets.size()) < count)
    sockets.push_back(bind_socket(address, bound, true));
  return {std::move(sockets), bound};
}

std::vector<int> descriptors(const std::vector<UniqueFd>& sockets) {
  std::vector<int> fds;
  for (const UniqueFd& socket : sockets) fds.push_back(socket.get());
  return fds;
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

}  // namespace

std::string host_for_url(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

int event_loops(const ServerOptions& options) {
  if (options.threads > 0) return options.threads;
  cpu_set_t cpus;
  const int allowed = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(allowed, 1, 4);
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
  if (!options_.plain_base) tls_.reset(make_tls_context(options_, &log_));
  service_.add_base_routes(base_routes_);
  const int loops = event_loops(options_);
  std::tie(base_sockets_, base_port_) = listen_on(options_.bind_address, options_.base_port, loops);
  base_url_ = !options_.public_base_url.empty()
                  ? options_.public_base_url
                  : std::string(options_.plain_base ? "http" : "https") + "://" +
                        host_for_url(options_.base_host) + ":" + std::to_string(base_port_);
  UpdateService::add_bootstrap_routes(bootstrap_routes_, base_url_);
  std::tie(bootstrap_sockets_, bootstrap_port_) =
      listen_on(options_.bind_address, options_.bootstrap_port, loops);
  engine_ = std::make_unique<HttpEngine>(
      std::vector<EngineListener>{{descriptors(base_sockets_), tls_.get(), &base_routes_},
                                  {descriptors(bootstrap_sockets_), nullptr, &bootstrap_routes_}},
      options_.limits, loops, log_, service_.loop_hooks());
}

UpdateServer::~UpdateServer() { stop(); }

std::string UpdateServer::bootstrap_url() const {
  return "http://" + host_for_url(options_.bind_address) + ":" + std::to_string(bootstrap_port_);
}

void UpdateServer::start(std::function<void()> on_unexpected_end) {
  engine_->start(std::move(on_unexpected_end));
}

void UpdateServer::stop() {
  engine_->stop();
  // Closed, so that new connections are refused at once rather than queued.
  base_sockets_.clear();
  bootstrap_sockets_.clear();
}

}  // namespace updater::server
