#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace updater::testing {

// A TCP socket of the loopback test servers, closed when the object goes.
class Socket {
 public:
  // A descriptor on POSIX, a SOCKET on Windows; both fit.
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : native_(other.native_) { other.native_ = kNone; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      native_ = other.native_;
      other.native_ = kNone;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Native native() const { return native_; }
  bool valid() const { return native_ != kNone; }
  void close();

 private:
  Native native_ = kNone;
};

// A socket listening on 127.0.0.1, on a port the system chooses (`port`).
Socket listen_on_loopback(std::uint16_t& port);
// The next connection; an invalid socket when accepting failed.
Socket accept_connection(const Socket& listener);
// A connection to 127.0.0.1:port; an invalid socket when none could be made.
Socket connect_to_loopback(std::uint16_t port);
// Up to `size` bytes; 0 at the end of the stream or on an error.
std::size_t receive_some(const Socket& socket, char* buffer, std::size_t size);
// How many of the bytes went out; 0 on an error.
std::size_t send_some(const Socket& socket, const char* bytes, std::size_t size);
// True when the peer has closed its end or the connection broke; never waits.
bool peer_has_closed(const Socket& socket);
// Ends both directions, which wakes a thread waiting to receive.
void shutdown_both(const Socket& socket);
// Throws std::runtime_error naming `what` and the system's text for the last
// socket error.
[[noreturn]] void throw_socket_error(const std::string& what);

}  // namespace updater::testing
