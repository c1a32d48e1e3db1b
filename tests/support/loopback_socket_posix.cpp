/*
 * POSIX side of the loopback socket helpers: plain BSD socket calls on descriptors held by Socket.
 * New sockets get SOCK_CLOEXEC, interrupted calls are retried on EINTR, and receive_some and
 * send_some return 0 both at the end of the stream and on an error.
 */
#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "protocol/text/system_error_text.h"

namespace updater::testing {
namespace {

int fd_of(const Socket& socket) { return static_cast<int>(socket.native()); }

void ignore_sigpipe() {
  // A client that hangs up while TLS writes a reply must not kill the test.
  static const bool done = [] {
    // Runs once per process through the function-local static, whose initialisation C++ performs a
    // single time even when several threads get here.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

void Socket::close() {
  if (valid()) ::close(static_cast<int>(native_));
  native_ = kNone;
}

Socket listen_on_loopback(std::uint16_t& port) {
  ignore_sigpipe();
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) throw_socket_error("socket");
  // Port 0 lets the system pick a free port, which getsockname reads back after bind.
  sockaddr_in address = loopback_address(0);
  if (::bind(fd_of(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw_socket_error("bind");
  }
  if (::listen(fd_of(listener), 16) != 0) throw_socket_error("listen");
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_socket_error("getsockname");
  }
  port = ntohs(address.sin_port);
  return listener;
}

Socket accept_connection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept4 gives -1, the value of kNone, so the caller gets an invalid socket.
    if (fd >= 0 || errno != EINTR) return Socket(fd);
  }
}

Socket connect_to_loopback(std::uint16_t port) {
  Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback_address(port);
  if (client.valid() &&
      ::connect(fd_of(client), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Closing on failure makes valid() false, which is how a caller tells that no connection was
    // made.
    client.close();
  }
  return client;
}

std::size_t receive_some(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(fd_of(socket), buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

std::size_t send_some(const Socket& socket, const char* bytes, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    const ssize_t sent = ::send(fd_of(socket), bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
  }
}

void shutdown_both(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void throw_socket_error(const std::string& what) {
  // errno is read first, because building the message could change it.
  const int code = errno;
  throw std::runtime_error("test server: " + what + ": " + system_error_text(code));
}

bool peer_has_closed(const Socket& socket) {
  // A timeout of 0 makes poll return at once; POLLRDHUP reports a peer that has shut down its
  // sending side.
  pollfd peer{static_cast<int>(socket.native()), POLLRDHUP, 0};
  return ::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace updater::testing
