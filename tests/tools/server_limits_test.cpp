// The server against hostile clients, over real loopback sockets: every
// limit answers its status and closes, once logged with the peer; time-outs
// end trickling, idle and half-open connections; and hundreds of such
// connections do not keep a normal request waiting.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/files/unique_fd.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/log_writer.h"
#include "tools/update_server/update_server.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using updater::testing::eventually;
using updater::testing::Socket;
using updater::testing::TempDir;

// A socket whose reads give up after `wait`, so that no case can hang.
Socket connect_with_timeout(int port, std::chrono::milliseconds wait = 3000ms) {
  Socket socket = updater::testing::connect_to_loopback(static_cast<std::uint16_t>(port));
  timeval tv{static_cast<time_t>(wait.count() / 1000),
             static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  ::setsockopt(static_cast<int>(socket.native()), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return socket;
}

void send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t sent = updater::testing::send_some(socket, bytes.data(), bytes.size());
    if (sent == 0) return;  // the server closed: what it answered is still to read
    bytes.remove_prefix(sent);
  }
}

struct Received {
  std::string bytes;
  bool closed = false;  // the server closed the connection (not our time-out)
};

// What the server sends until it closes the connection or `wait` passes.
Received receive_until_close(const Socket& socket) {
  Received received;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(socket.native()), chunk, sizeof chunk, 0);
    if (got > 0) {
      received.bytes.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    received.closed = got == 0 || errno == ECONNRESET;
    return received;
  }
}

class ServerLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_dir_.write_file("games.txt", "velmora|Velmora Chronicles\n");
    catalog_dir_.write_file("velmora.txt", "a.dat\n");
  }

  static ServerOptions small_limits() {
    ServerOptions options;
    options.plain_base = true;
    options.base_host = "127.0.0.1";
    options.limits.request.request_line = 1024;
    options.limits.request.header_line = 512;
    options.limits.request.header_block = 4096;
    options.limits.request.header_count = 20;
    options.limits.request.ignored_body = 100;
    options.limits.header_timeout = 600ms;
    options.limits.idle_timeout = 300ms;
    options.limits.handshake_timeout = 300ms;
    return options;
  }

  // The same, with TLS on the base listener.
  static ServerOptions tls_limits() {
    const auto& certs = updater::testing::test_certs();
    ServerOptions options = small_limits();
    options.plain_base = false;
    options.base_host = "localhost";
    options.cert_file = certs.localhost.cert;
    options.key_file = certs.localhost.key;
    return options;
  }

  void start(ServerOptions options = small_limits()) {
    server_ = std::make_unique<UpdateServer>(load_catalog(catalog_dir_.path()), std::move(options),
                                             [this](std::string_view line) {
                                               const std::lock_guard lock(log_mutex_);
                                               log_ += std::string(line) + "\n";
                                             });
    server_->start();
  }

  std::string log() {
    const std::lock_guard lock(log_mutex_);
    return log_;
  }

  // The log once it holds `text`, or as it is after two seconds.
  std::string log_showing(std::string_view text) {
    std::string now = log();
    for (int i = 0; i < 200 && now.find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      now = log();
    }
    return now;
  }

  // A normal request on a fresh connection, as the updater makes it.
  bool normal_request_answered(std::chrono::milliseconds wait = 2000ms) {
    const Socket socket = connect_with_timeout(server_->base_port(), wait);
    send_all(socket,
             "GET /get_sid.php?game=velmora&lang=ja HTTP/1.1\r\nHost: x\r\nConnection: "
             "close\r\n\r\n");
    return receive_until_close(socket).bytes.starts_with("HTTP/1.1 200 OK\r\n");
  }

  TempDir catalog_dir_;
  std::mutex log_mutex_;
  std::string log_;
  std::unique_ptr<UpdateServer> server_;
};

struct RefusalCase {
  const char* why;
  std::string request;
  std::string status_line;
  std::string logged;  // what the refusal's log line says
};

TEST_F(ServerLimits, EachLimitAnswersItsStatusClosesAndLogsOnce) {
  start();
  const std::string get = "GET /get_sid.php?game=velmora&lang=ja HTTP/1.1\r\n";
  std::string many_lines;
  for (int i = 0; i < 21; ++i) many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  std::string large_block;
  for (int i = 0; i < 10; ++i)
    large_block += "X-Big-" + std::to_string(i) + ": " + std::string(480, 'b') + "\r\n";
  const RefusalCase cases[] = {
      {"request line too long", "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\n", "request line longer than 1024 bytes (414)"},
      {"request line that never ends", std::string(5000, 'G'), "HTTP/1.1 414 URI Too Long\r\n",
       "request line longer than 1024 bytes (414)"},
      {"header line too long", get + "X-Long: " + std::string(600, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "a header line longer than 512 bytes (431)"},
      {"too many header lines", get + many_lines + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", "more than 20 header lines (431)"},
      {"header block too large", get + large_block + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n",
       "header lines longer than 4096 bytes in all (431)"},
      {"large body on GET", get + "Content-Length: 101\r\n\r\n" + std::string(101, 'x'),
       "HTTP/1.1 413 Payload Too Large\r\n", "a body of 101 bytes on GET (at most 100) (413)"},
      {"body in chunks on GET", get + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n", "a body in chunks on GET (400)"},
      {"POST with a large body", "POST /get_sid.php HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\n",
       "method POST not allowed; its body was not read (405)"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "not a request line (400)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string before = log();
    const Socket socket = connect_with_timeout(server_->base_port());
    send_all(socket, c.request);
    const Received received = receive_until_close(socket);
    EXPECT_THAT(received.bytes, StartsWith(c.status_line));
    EXPECT_THAT(received.bytes, HasSubstr("\r\nConnection: close\r\n"));
    EXPECT_TRUE(received.closed) << "the connection stayed open";
    const std::string after = log_showing(c.logged).substr(before.size());
    EXPECT_THAT(after, HasSubstr(" 127.0.0.1 refused: " + c.logged + "\n"));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
  }
  EXPECT_TRUE(normal_request_answered());
}

TEST_F(ServerLimits, ABodyOnGetIsDroppedAndNeverReadAsARequest) {
  start();
  const std::string smuggled =
      "GET /smuggled-path HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const Socket socket = connect_with_timeout(server_->base_port());
  send_all(socket, "GET /get_sid.php?game=velmora&lang=ja HTTP/1.1\r\nContent-Length: " +
                       std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled +
                       "HEAD /get_sid.php?game=velmora&lang=ja HTTP/1.1\r\nConnection: "
                       "close\r\n\r\n");
  const Received received = receive_until_close(socket);
  // The GET's answer, then the HEAD's: nothing for what hid in the body.
  EXPECT_THAT(received.bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
  const std::size_t second = received.bytes.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_THAT(received.bytes.substr(second), StartsWith("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes"));
  EXPECT_EQ(received.bytes.find("HTTP/1.1 ", second + 1), std::string::npos);
  const std::string text = log_showing("HEAD /get_sid.php");
  EXPECT_THAT(text, ::testing::Not(HasSubstr("smuggled")));
}

// An answer larger than the sockets hold, then two more asked on the same
// connection before the client reads anything: what the socket does not
// take waits, and each answer arrives whole and in order.
TEST_F(ServerLimits, AnswersBeyondWhatTheSocketTakesArriveWholeAndInOrder) {
  const std::string name(12 << 20, 'n');
  catalog_dir_.write_file("games.txt", "velmora|" + name + "\n");
  ServerOptions options = small_limits();
  options.limits.header_timeout = 5000ms;  // the client reads late
  options.limits.idle_timeout = 5000ms;
  start(options);
  httplib::Client client("127.0.0.1", server_->base_port());
  const auto login = client.Get("/get_sid.php?game=velmora&lang=ja");
  ASSERT_TRUE(login);
  const std::string sid = login->body.substr(3);

  const Socket socket = connect_with_timeout(server_->base_port());
  send_all(socket,
           "GET /get_select_games.php?sid=" + sid + " HTTP/1.1\r\n\r\n" +
               "HEAD /nothing HTTP/1.1\r\n\r\n" +
               "GET /get_sid.php?game=velmora&lang=ja HTTP/1.1\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the answers back up meanwhile
  const Received received = receive_until_close(socket);
  EXPECT_TRUE(received.closed);
  std::string_view rest = received.bytes;
  const std::string list = "\xEF\xBB\xBFvelmora," + name;
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size());
  ASSERT_THAT(rest, StartsWith(first));
  rest.remove_prefix(rest.find("\r\n\r\n") + 4);
  ASSERT_GE(rest.size(), list.size());
  EXPECT_TRUE(rest.substr(0, list.size()) == list) << "the large answer is not whole";
  rest.remove_prefix(list.size());
  ASSERT_THAT(rest, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  rest.remove_prefix(rest.find("\r\n\r\n") + 4);
  EXPECT_THAT(rest, StartsWith("HTTP/1.1 200 OK\r\nConnection: close\r\n"));
  EXPECT_EQ(rest.substr(rest.find("\r\n\r\n") + 4).size(), 35U);  // the mark and the id
}

TEST_F(ServerLimits, TimeOutsEndTricklingIdleAndHalfOpenConnections) {
  start(tls_limits());

  // A header block that trickles in, a line every 100 ms, never ends.
  const Socket trickling = connect_with_timeout(server_->bootstrap_port());
  std::thread trickle([&] {
    send_all(trickling, "GET /download_update/get_sslurl.php HTTP/1.1\r\n");
    for (int i = 0; i < 30 && !updater::testing::peer_has_closed(trickling); ++i) {
      send_all(trickling, "X-Slow-" + std::to_string(i) + ": 1\r\n");
      std::this_thread::sleep_for(100ms);
    }
  });
  // A kept-alive connection after one answer, and a TCP connection to the
  // TLS port that never starts its handshake.
  const Socket idle = connect_with_timeout(server_->bootstrap_port());
  send_all(idle, "GET /download_update/get_sslurl.php HTTP/1.1\r\n\r\n");
  const Socket no_handshake = connect_with_timeout(server_->base_port());

  const auto started = std::chrono::steady_clock::now();
  const Received slow = receive_until_close(trickling);
  trickle.join();
  EXPECT_THAT(slow.bytes, StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
  EXPECT_TRUE(slow.closed);
  const Received kept = receive_until_close(idle);
  EXPECT_THAT(kept.bytes, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(kept.closed);
  const Received half_open = receive_until_close(no_handshake);
  EXPECT_EQ(half_open.bytes, "");
  EXPECT_TRUE(half_open.closed);
  // Each within its time-out, well before the trickle's 3 s would end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);

  const std::string text = log_showing("TLS handshake");
  EXPECT_THAT(text, HasSubstr(" 127.0.0.1 refused: no whole header block within 600 ms (408)\n"));
  EXPECT_THAT(text, HasSubstr(" 127.0.0.1 refused: no TLS handshake within 300 ms; closed\n"));
}

TEST_F(ServerLimits, ConnectionsBeyondTheCapAreAnswered503) {
  ServerOptions options = small_limits();
  options.limits.max_connections = 4;
  options.limits.header_timeout = 5000ms;
  start(options);
  std::vector<Socket> held;
  for (int i = 0; i < 4; ++i) held.push_back(connect_with_timeout(server_->base_port()));
  ASSERT_TRUE(eventually([&] { return server_->open_connections() == 4; }));
  const Socket beyond = connect_with_timeout(server_->base_port());
  const Received refused = receive_until_close(beyond);
  EXPECT_THAT(refused.bytes, StartsWith("HTTP/1.1 503 Service Unavailable\r\n"));
  EXPECT_TRUE(refused.closed);
  EXPECT_THAT(log_showing("(503)"),
              HasSubstr(" 127.0.0.1 refused: more than 4 open connections (503)\n"));
  held.clear();
  ASSERT_TRUE(eventually([&] { return server_->open_connections() == 0; }));
  EXPECT_TRUE(normal_request_answered());
}

// 500 connections that trickle, sit idle on plain TCP, or sit idle on the
// TLS port: a normal request is still answered at once, over HTTP and HTTPS.
TEST_F(ServerLimits, HundredsOfSlowConnectionsDoNotHoldUpANormalRequest) {
  const auto& certs = updater::testing::test_certs();
  ServerOptions options = tls_limits();
  options.limits.header_timeout = 10000ms;
  options.limits.handshake_timeout = 10000ms;
  start(options);
  std::vector<Socket> slow;
  for (int i = 0; i < 500; ++i) {
    const int port = i % 3 == 2 ? server_->base_port() : server_->bootstrap_port();
    slow.push_back(connect_with_timeout(port));
    if (i % 3 == 0)
      send_all(slow.back(), "GET /download_update/get_sslurl.php HTTP/1.1\r\nX-A: 1\r\n");
  }
  ASSERT_TRUE(eventually([&] { return server_->open_connections() == 500; }));

  httplib::Client bootstrap("127.0.0.1", server_->bootstrap_port());
  bootstrap.set_read_timeout(2, 0);
  const auto plain = bootstrap.Get("/download_update/get_sslurl.php");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  httplib::SSLClient client("localhost", server_->base_port());
  client.set_ca_cert_path(certs.ca_file.string().c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(2, 0);
  const auto secure = client.Get("/get_sid.php?game=velmora&lang=ja");
  ASSERT_TRUE(secure) << httplib::to_string(secure.error());
  EXPECT_EQ(secure->status, 200);
}

// The log goes to a pipe that nobody reads, as to a journal that is busy:
// every request is still answered, and the lines beyond the buffer are
// counted.
TEST_F(ServerLimits, AStalledLogReaderDoesNotHoldUpAnswers) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::pipe(fds.data()), 0);
  const UniqueFd read_end(fds[0]);
  const UniqueFd write_end(fds[1]);
  ASSERT_GT(::fcntl(write_end.get(), F_SETPIPE_SZ, 4096), 0);
  LogWriter writer(write_end.get(), 4096);
  server_ =
      std::make_unique<UpdateServer>(load_catalog(catalog_dir_.path()), small_limits(),
                                     [&writer](std::string_view line) { writer.write_line(line); });
  server_->start();
  httplib::Client client("127.0.0.1", server_->base_port());
  client.set_read_timeout(2, 0);
  for (int i = 0; i < 500; ++i) {
    const auto answer = client.Get("/get_sid.php?game=velmora&lang=ja");
    ASSERT_TRUE(answer) << "request " << i << " was not answered";
    ASSERT_EQ(answer->status, 200);
  }
  EXPECT_GT(writer.dropped(), 0U);
  server_.reset();
  // Nobody reads: the writer gives up on what is left within its second.
}

}  // namespace
}  // namespace updater::server
