#include "tests/support/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "protocol/text/ascii_case.h"

namespace updater::testing {
namespace {

// Reason phrases for the codes the tests use; any other code gets the placeholder "Status".
const char* reason_phrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Content-Length always comes from `length` and is written before the caller's headers. For
// example, code 404 with length 3 and no headers gives "HTTP/1.1 404 Not Found\r\nContent-Length:
// 3\r\n\r\n".
std::string head_block(int code, std::size_t length, const std::vector<std::string>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  for (const std::string& line : headers) out += line + "\r\n";
  out += "\r\n";
  return out;
}

// Strips spaces and tabs from both ends, so " \tgzip " gives "gzip"; text made only of blanks
// gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

void ignore_sigpipe() {
  // A client that hangs up while a reply is written must not kill the test.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Appends the text for the current errno, so it must be called right after the system call that
// failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test server: " + what + ": " + std::strerror(errno));
}

}  // namespace

// Returns everything before the first space; with no space, npos makes substr take the whole text.
std::string RecordedRequest::method() const { return raw.substr(0, raw.find(' ')); }

// Returns the text between the first and second spaces, so "GET /a?b HTTP/1.1" gives "/a?b"; with
// no second space it runs to the end.
std::string RecordedRequest::target() const {
  const auto start = raw.find(' ');
  if (start == std::string::npos) return {};
  const auto end = raw.find(' ', start + 1);
  return raw.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Walks from the end of the request line up to the blank line. An empty line stops the scan, so a
// body after the blank line is never read as headers.
std::vector<std::string> RecordedRequest::header_lines() const {
  std::vector<std::string> lines;
  std::size_t pos = raw.find("\r\n");
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    const std::size_t end = raw.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(raw.substr(start, end - start));
    pos = end;
  }
  return lines;
}

// Lines without a colon are skipped, and the matched value is trimmed of spaces and tabs.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const std::string& line : header_lines()) {
    const auto colon = line.find(':');
    if (colon != std::string::npos &&
        equal_ignoring_ascii_case(std::string_view(line).substr(0, colon), name)) {
      return trim(std::string_view(line).substr(colon + 1));
    }
  }
  return std::nullopt;
}

std::string http_response(int code, std::string_view body,
                          const std::vector<std::string>& headers) {
  return head_block(code, body.size(), headers) + std::string(body);
}

// Content-Length still describes `body`, as the answer to a HEAD does, even though the body bytes
// are left out.
std::string http_head_response(int code, std::string_view body,
                               const std::vector<std::string>& headers) {
  return head_block(code, body.size(), headers);
}

// Owns the server context, which is freed with the server; SSL_CTX_free does nothing with a null
// context.
struct ScriptServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// Holds the state of one connection. `index` is its position in connections_, and the heap
// allocation keeps its address fixed for the serving thread while the vector grows.
struct ScriptServer::Connection {
  std::size_t index = 0;
  int fd = -1;  // guarded by the server's mutex; -1 once closed
  bool closed = false;
  std::string server_name;
  std::thread thread;
};

ScriptServer::ScriptServer() { start(); }

// The certificate and key are loaded before any thread starts, so a bad file throws from the
// constructor with no thread left to join.
ScriptServer::ScriptServer(ServerCert cert) : tls_(std::make_unique<Tls>()) {
  const TestCerts& certs = test_certs();
  const CertFiles& files = cert == ServerCert::kLocalhost   ? certs.localhost
                           : cert == ServerCert::kWrongHost ? certs.wrong_host
                                                            : certs.untrusted;
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr ||
      SSL_CTX_use_certificate_file(tls_->ctx, files.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test server: cannot load " + files.cert.string());
  }
  start();
}

// The pipe exists only to wake the acceptor's poll from the destructor. Port 0 lets the system
// pick a free port, and getsockname then reads that port back into port_.
void ScriptServer::start() {
  ignore_sigpipe();
  if (::pipe(wake_pipe_) != 0) fail("pipe");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listen_fd_, 16) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The steps run in a fixed order. Setting stop_ and shutting down open sockets under the lock
// unblocks serving threads that are in recv or in a pause. The byte on the pipe ends the
// acceptor's poll. Only after the acceptor is joined can connections_ be walked without the lock.
ScriptServer::~ScriptServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (const auto& connection : connections_) {
      // Uses shutdown rather than close, so the serving thread, which owns the descriptor, still
      // closes it itself.
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
  changed_.notify_all();
  const char wake = 'x';
  (void)!::write(wake_pipe_[1], &wake, 1);
  acceptor_.join();
  // The acceptor is gone, so the list no longer grows.
  for (const auto& connection : connections_) {
    if (connection->thread.joinable()) connection->thread.join();
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

bool ScriptServer::tls() const { return tls_ != nullptr; }

void ScriptServer::reply(std::string raw) { reply(Reply(std::move(raw))); }

void ScriptServer::reply(Reply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

std::string ScriptServer::url(std::string_view path) const {
  return url(path, tls() ? "localhost" : "127.0.0.1");
}

std::string ScriptServer::url(std::string_view path, std::string_view host) const {
  return std::string(tls() ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::size_t ScriptServer::pending_replies() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

std::string ScriptServer::server_name(std::size_t connection) const {
  std::lock_guard lock(mutex_);
  return connection < connections_.size() ? connections_[connection]->server_name : std::string();
}

bool ScriptServer::wait_closed(std::size_t connection, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return connection < connections_.size() && connections_[connection]->closed;
  });
}

bool ScriptServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

std::optional<Reply> ScriptServer::next_reply() {
  std::lock_guard lock(mutex_);
  if (script_.empty()) return std::nullopt;
  Reply next = std::move(script_.front());
  script_.pop_front();
  return next;
}

// A readable wake pipe means the server is going down, and a failed accept is simply retried.
// stop_ is checked again under the lock, so a connection accepted during shutdown is closed
// instead of served.
void ScriptServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stop_) {
      ::close(fd);
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->index = connections_.size();
    connection->fd = fd;
    Connection& ref = *connection;
    connections_.push_back(std::move(connection));
    // The lambda holds a reference to the heap-allocated Connection, whose address stays the same
    // while the server exists.
    ref.thread = std::thread([this, &ref] { serve(ref); });
  }
}

// Serves one connection until one of these happens: the peer stops sending, the server stops, a
// send fails, a pause is cut short or a reply asks to close. It then shuts down the TLS session
// and closes the socket.
void ScriptServer::serve(Connection& connection) {
  const int fd = connection.fd;  // only this thread closes it
  SSL* ssl = nullptr;
  bool usable = true;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      usable = false;  // a client that rejects the certificate ends up here
    } else if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
      std::lock_guard lock(mutex_);
      connection.server_name = name;
    }
    // Clears any OpenSSL errors queued on this thread so that later calls on it do not see them.
    ERR_clear_error();
  }

  // Both paths turn end of stream and errors into 0, so callers treat every failure as the peer
  // having gone.
  auto receive = [&](char* buffer, std::size_t size) -> long {
    if (ssl != nullptr) {
      const int got = SSL_read(ssl, buffer, static_cast<int>(size));
      ERR_clear_error();
      return got > 0 ? got : 0;
    }
    for (;;) {
      const ssize_t got = ::recv(fd, buffer, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<long>(got) : 0;
    }
  };
  // Loops because one send may write only part of the bytes, and returns false on any failure.
  // MSG_NOSIGNAL keeps plain sockets from raising SIGPIPE.
  auto send_all = [&](std::string_view bytes) -> bool {
    while (!bytes.empty()) {
      long sent = 0;
      if (ssl != nullptr) {
        sent = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
        ERR_clear_error();
      } else {
        sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  };

  std::string buffer;
  while (usable && !stopping()) {
    // One request: through the blank line, then a body if it declares one.
    std::size_t end = std::string::npos;
    char chunk[4096];
    // Reads until the header end is in the buffer. Bytes past that point may belong to the body or
    // to the next pipelined request, so they stay in `buffer` for later.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const long got = receive(chunk, sizeof chunk);
      if (got == 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    // The peer closed before sending a complete header block, so no request is recorded.
    if (end == std::string::npos) break;
    RecordedRequest request{connection.index, buffer.substr(0, end + 4)};
    buffer.erase(0, end + 4);
    // Only a body declared by Content-Length is read. For example, length 5 with 8 bytes buffered
    // takes 5 and leaves 3 for the next request. A body cut short is recorded as far as it
    // arrived.
    if (const auto length = request.header("Content-Length")) {
      const std::size_t body = std::stoul(*length);
      while (buffer.size() < body) {
        const long got = receive(chunk, sizeof chunk);
        if (got == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      const std::size_t take = std::min(body, buffer.size());
      request.raw += buffer.substr(0, take);
      buffer.erase(0, take);
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    changed_.notify_all();

    // When the script has no reply left, the server answers 500 and closes the connection.
    Reply answer = next_reply().value_or(
        Reply("HTTP/1.1 500 No Scripted Reply\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            .then_close());
    if (!send_all(answer.bytes)) break;
    bool gone = false;
    for (const Reply::Pause& pause : answer.pauses) {
      {
        std::unique_lock lock(mutex_);
        // The pause waits on the condition variable, so the destructor's notify ends it at once.
        // Stopping the server ends the connection without sending the rest of the reply.
        if (changed_.wait_for(lock, pause.length, [&] { return stop_; })) gone = true;
      }
      if (gone || !send_all(pause.then)) {
        gone = true;
        break;
      }
    }
    if (gone || answer.close) break;
  }

  // A TLS shutdown is sent only after a successful handshake.
  if (ssl != nullptr) {
    if (usable) SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);
  }
  {
    // fd is reset under the lock, so the destructor never shuts down a descriptor that was already
    // closed here.
    std::lock_guard lock(mutex_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    connection.fd = -1;
    connection.closed = true;
  }
  changed_.notify_all();
}

}  // namespace updater::testing
