/*
 * Winsock side of the loopback socket helpers, with the same contract as the POSIX ones. SOCKET
 * handles are held in Socket, with INVALID_SOCKET mapped to kNone, and Winsock is started once
 * before the first socket. Lengths are capped to what the int-sized calls accept, and finding a
 * closed peer or waking a waiting receive needs Winsock-specific steps.
 */
#include "tests/support/loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>
#include <stdexcept>

#include "protocol/text/system_error_text.h"

namespace updater::testing {
namespace {

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

Socket::Native native_of(SOCKET handle) {
  // Mapping INVALID_SOCKET to kNone lets valid() report a failed call the same way as on POSIX.
  return handle == INVALID_SOCKET ? Socket::kNone : static_cast<Socket::Native>(handle);
}

// Winsock wants its start-up call before the first socket, once a process.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    // If this throws, the static stays uninitialised, and the next call tries WSAStartup again.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw_socket_error("WSAStartup");
    return true;
  }();
  (void)started;
}

Socket new_tcp_socket() {
  start_winsock();
  // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the handle.
  return Socket(native_of(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// recv and send take an int length, so a request of 3,000,000,000 bytes is cut to INT_MAX and the
// caller sees a shorter count.
int chunk_size(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

void Socket::close() {
  if (valid()) ::closesocket(static_cast<SOCKET>(native_));
  native_ = kNone;
}

Socket listen_on_loopback(std::uint16_t& port) {
  Socket listener = new_tcp_socket();
  if (!listener.valid()) throw_socket_error("socket");
  // Without this another program could bind the same port and take
  // connections meant for the test.
  BOOL exclusive = TRUE;
  ::setsockopt(handle_of(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address = loopback_address(0);
  if (::bind(handle_of(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw_socket_error("bind");
  }
  if (::listen(handle_of(listener), 16) != 0) throw_socket_error("listen");
  int length = sizeof address;
  if (::getsockname(handle_of(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_socket_error("getsockname");
  }
  port = ntohs(address.sin_port);
  return listener;
}

Socket accept_connection(const Socket& listener) {
  // A failed accept returns INVALID_SOCKET, which native_of turns into an invalid Socket.
  return Socket(native_of(::accept(handle_of(listener), nullptr, nullptr)));
}

Socket connect_to_loopback(std::uint16_t port) {
  Socket client = new_tcp_socket();
  const sockaddr_in address = loopback_address(port);
  if (client.valid() && ::connect(handle_of(client), reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address) != 0) {
    client.close();
  }
  return client;
}

std::size_t receive_some(const Socket& socket, char* buffer, std::size_t size) {
  // SOCKET_ERROR is negative, so an error and an ended stream both give 0.
  const int got = ::recv(handle_of(socket), buffer, chunk_size(size), 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t send_some(const Socket& socket, const char* bytes, std::size_t size) {
  const int sent = ::send(handle_of(socket), bytes, chunk_size(size), 0);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

void shutdown_both(const Socket& socket) {
  ::shutdown(handle_of(socket), SD_BOTH);
  // A recv already waiting in another thread does not always see the
  // shutdown (Wine's does not); cancelling its I/O ends the wait.
  ::CancelIoEx(reinterpret_cast<HANDLE>(handle_of(socket)), nullptr);
}

void throw_socket_error(const std::string& what) {
  // The error code comes from WSAGetLastError, not from errno.
  const int code = ::WSAGetLastError();
  throw std::runtime_error("test server: " + what + ": " + system_error_text(code));
}

bool peer_has_closed(const Socket& socket) {
  // Winsock reports a closed peer as readable with nothing left to read.
  WSAPOLLFD peer{static_cast<SOCKET>(socket.native()), POLLRDNORM, 0};
  // A timeout of 0 means no waiting; if nothing is readable, the peer is taken as still connected.
  if (::WSAPoll(&peer, 1, 0) <= 0) return false;
  if ((peer.revents & (POLLHUP | POLLERR)) != 0) return true;
  char next = 0;
  // A peek that gets a byte means data is waiting and the peer is still there. A peek that gets 0
  // means an orderly close and a negative one an error, and both count as closed. MSG_PEEK leaves
  // the byte for the next receive_some.
  return ::recv(static_cast<SOCKET>(socket.native()), &next, 1, MSG_PEEK) <= 0;
}

}  // namespace updater::testing
