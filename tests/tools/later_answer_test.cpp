// Handlers that answer after the call returns, as those over Redis do: the
// engine keeps the connection waiting without holding up its loop, answers in
// turn, and drops an answer whose client has gone.
#include <event2/event.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/files/unique_fd.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_socket.h"
#include "tools/update_server/http_engine.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using updater::testing::eventually;
using updater::testing::Socket;

UniqueFd listening_socket(int& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on the loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

Socket connect_to(int port) {
  Socket socket = updater::testing::connect_to_loopback(static_cast<std::uint16_t>(port));
  const timeval wait{5, 0};
  ::setsockopt(static_cast<int>(socket.native()), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return socket;
}

void send_text(const Socket& socket, const std::string& bytes) {
  ASSERT_EQ(updater::testing::send_some(socket, bytes.data(), bytes.size()), bytes.size());
}

// What arrives until it ends with `last`, the server closed, or five
// seconds passed.
std::string receive_until(const Socket& socket, const std::string& last) {
  std::string received;
  char chunk[4096];
  while (!received.ends_with(last)) {
    const std::size_t got = updater::testing::receive_some(socket, chunk, sizeof chunk);
    if (got == 0) break;
    received.append(chunk, got);
  }
  return received;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++found;
  return found;
}

// An engine with one loop. "/later" keeps its Reply until release() answers
// every kept one on the loop; "/now" answers at once.
class LaterAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = listening_socket(port_);
    routes_.add("/later", [this](const Request& request, Reply reply) {
      const std::lock_guard lock(mutex_);
      held_.push_back({reply, request.param("n")});
    });
    routes_.add("/now", [this](const Request&, Reply reply) {
      reply({200, "now\n", "text/plain"});
    });
    LoopHooks hooks;
    hooks.started = [this](int, event_base* base) { base_ = base; };
    engine_ = std::make_unique<HttpEngine>(
        std::vector<EngineListener>{{{socket_.get()}, nullptr, &routes_}}, ConnectionLimits{}, 1,
        LogSink{}, hooks);
    engine_->start({});
  }

  std::size_t held() {
    const std::lock_guard lock(mutex_);
    return held_.size();
  }

  // Answers every kept request on the loop's thread, each twice: the second
  // answer must go nowhere.
  void release() {
    const timeval now{0, 0};
    const int before = releases_;
    ASSERT_EQ(event_base_once(base_, -1, EV_TIMEOUT, &LaterAnswers::answer_held, this, &now), 0);
    ASSERT_TRUE(eventually([&] { return releases_ > before; }));
  }
  static void answer_held(evutil_socket_t, short, void* self) {
    auto& test = *static_cast<LaterAnswers*>(self);
    std::vector<Held> answering;
    {
      const std::lock_guard lock(test.mutex_);
      answering.swap(test.held_);
    }
    for (const Held& each : answering) {
      each.reply({200, "later " + each.n + "\n", "text/plain"});
      each.reply({500, "twice\n", "text/plain"});
    }
    ++test.releases_;
  }

  struct Held {
    Reply reply;
    std::string n;
  };

  UniqueFd socket_;
  int port_ = 0;
  Routes routes_;
  event_base* base_ = nullptr;
  std::mutex mutex_;
  std::vector<Held> held_;
  std::atomic<int> releases_{0};
  std::unique_ptr<HttpEngine> engine_;
};

TEST_F(LaterAnswers, ManyWaitOnOneLoopAndEachGetsItsOwn) {
  std::vector<Socket> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(connect_to(port_));
    send_text(clients.back(), "GET /later?n=" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  // All fifty are in the handler's hands at once, and the loop still serves.
  ASSERT_TRUE(eventually([this] { return held() == 50; }));
  Socket other = connect_to(port_);
  send_text(other, "GET /now HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_THAT(receive_until(other, "now\n"), StartsWith("HTTP/1.1 200 OK\r\n"));

  release();
  for (int i = 0; i < 50; ++i) {
    const std::string body = "later " + std::to_string(i) + "\n";
    const std::string received = receive_until(clients[i], body);
    EXPECT_THAT(received, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(received, EndsWith("\r\n\r\n" + body));
    // The second answer went nowhere, and the connection serves on.
    send_text(clients[i], "GET /now HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string next = receive_until(clients[i], "now\n");
    EXPECT_THAT(next, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(next, Not(HasSubstr("twice")));
  }
}

TEST_F(LaterAnswers, APipelinedRequestWaitsForTheAnswerBeforeIt) {
  Socket client = connect_to(port_);
  send_text(client,
            "GET /later?n=1 HTTP/1.1\r\nHost: h\r\n\r\n"
            "GET /now HTTP/1.1\r\nHost: h\r\n\r\n"
            "GET /missing HTTP/1.1\r\nHost: h\r\n\r\n"
            "GET /later?n=2 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(eventually([this] { return held() == 1; }));
  std::this_thread::sleep_for(100ms);  // time in which a wrong engine would go on
  EXPECT_EQ(held(), 1U);
  release();
  ASSERT_TRUE(eventually([this] { return held() == 1; }));
  release();
  const std::string received = receive_until(client, "later 2\n");
  const auto first = received.find("later 1\n");
  const auto now = received.find("now\n");
  const auto missing = received.find("HTTP/1.1 404 ");
  const auto second = received.find("later 2\n");
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_LT(first, now);
  EXPECT_LT(now, missing);
  EXPECT_LT(missing, second);
  EXPECT_EQ(count_of(received, "HTTP/1.1 "), 4U) << received;
}

TEST_F(LaterAnswers, AnAnswerWhoseClientHasGoneIsDropped) {
  {
    Socket client = connect_to(port_);
    send_text(client, "GET /later?n=gone HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(eventually([this] { return held() == 1; }));
  }
  // The connection is closed and freed while its answer is still to come.
  ASSERT_TRUE(eventually([this] { return engine_->open_connections() == 0; }));
  release();

  // A reply kept past the engine's end is dropped too.
  Socket client = connect_to(port_);
  send_text(client, "GET /later?n=kept HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(eventually([this] { return held() == 1; }));
  engine_->stop();
  EXPECT_EQ(receive_until(client, "\n"), "");
  answer_held(-1, 0, this);
}

}  // namespace
}  // namespace updater::server
