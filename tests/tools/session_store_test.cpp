// Both session stores against the same expectations, and what a Redis that
// is down or slow does to the store and to the server's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/redis_process.h"
#include "tests/tools/session_test_support.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/memory_session_store.h"
#include "tools/update_server/redis_connection.h"
#include "tools/update_server/redis_session_store.h"
#include "tools/update_server/update_server.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Log;
using ::testing::MatchesRegex;
using testing::RedisProcess;
using testing::StoreKind;
using updater::testing::TempDir;

#define SKIP_WITHOUT_REDIS()                               \
  if (RedisProcess::program().empty())                     \
  GTEST_SKIP() << "redis-server is not installed, so the " \
                  "Redis session store is not tested"

class SessionStores : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    if (GetParam().redis) {
      SKIP_WITHOUT_REDIS();
      redis_ = std::make_unique<RedisProcess>(folder_.path());
    }
  }
  std::unique_ptr<SessionStore> make_store() {
    if (!GetParam().redis) return std::make_unique<MemorySessionStore>();
    return std::make_unique<RedisSessionStore>(parse_redis_url(redis_->url()), 24h, 2000ms);
  }

  TempDir folder_;
  std::unique_ptr<RedisProcess> redis_;
};

TEST_P(SessionStores, RememberTheLanguageAndTheLastGame) {
  const auto store = make_store();
  const std::string ja = store->issue("ja");
  const std::string en = store->issue("en");
  EXPECT_THAT(ja, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(ja, en);

  ASSERT_TRUE(store->find(ja));
  EXPECT_EQ(store->find(ja)->lang, "ja");
  EXPECT_EQ(store->find(ja)->last_game, "");
  EXPECT_TRUE(store->set_last_game(ja, "velmora"));
  EXPECT_TRUE(store->set_last_game(ja, "velmora_gaiden"));
  EXPECT_EQ(store->find(ja)->last_game, "velmora_gaiden");
  EXPECT_EQ(store->find(en)->lang, "en");
  EXPECT_EQ(store->find(en)->last_game, "");

  for (const std::string& unknown :
       std::vector<std::string>{"0123456789abcdef0123456789abcdef", "nope", ja + "0", ""}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(store->find(unknown));
    EXPECT_FALSE(store->set_last_game(unknown, "velmora"));
  }
  // Setting the game of an unknown session opens none.
  EXPECT_FALSE(store->find("0123456789abcdef0123456789abcdef"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionStores,
                         ::testing::Values(StoreKind{"Memory", false}, StoreKind{"Redis", true}),
                         [](const auto& kind) { return std::string(kind.param.name); });

TEST(MemorySessions, EndAfterTheirLifetime) {
  auto now = std::chrono::steady_clock::time_point{};
  MemorySessionStore store(10, 60s, [&now] { return now; });
  const std::string first = store.issue("ja");
  now += 30s;
  const std::string second = store.issue("ja");
  now += 29s;
  EXPECT_TRUE(store.set_last_game(first, "velmora"));
  now += 1s;
  EXPECT_FALSE(store.find(first));
  EXPECT_FALSE(store.set_last_game(first, "velmora"));
  ASSERT_TRUE(store.find(second));
  // Expired sessions make room as new ones come.
  store.issue("en");
  EXPECT_EQ(store.size(), 2U);
}

class RedisSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_REDIS();
    redis_ = std::make_unique<RedisProcess>(folder_.path());
  }
  RedisSessionStore make_store(std::chrono::milliseconds timeout = 300ms) {
    return RedisSessionStore(parse_redis_url(redis_->url()), 3600s, timeout, log_.sink());
  }
  // Runs `call` and returns how long it took; fails when it did not throw
  // SessionStoreError with `reason` in its message.
  template <typename Call>
  std::chrono::milliseconds expect_failure(Call call, const std::string& reason) {
    const auto start = std::chrono::steady_clock::now();
    try {
      call();
      ADD_FAILURE() << "Redis answered";
    } catch (const SessionStoreError& error) {
      EXPECT_THAT(error.what(), HasSubstr(reason));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  TempDir folder_;
  std::unique_ptr<RedisProcess> redis_;
  Log log_;
};

TEST_F(RedisSessions, ShareSessionsBetweenStoresAndGiveEachItsLifetime) {
  const RedisAddress address = parse_redis_url(redis_->url() + "/3");
  RedisSessionStore first(address, 3600s, 2000ms);
  RedisSessionStore second(address, 3600s, 2000ms);
  const std::string sid = first.issue("ja");
  ASSERT_TRUE(second.set_last_game(sid, "ashgrove"));
  EXPECT_EQ(first.find(sid)->last_game, "ashgrove");
  // In the database the URL names, and no other.
  RedisSessionStore other_database(parse_redis_url(redis_->url()), 3600s, 2000ms);
  EXPECT_FALSE(other_database.find(sid));

  RedisConnection connection(address, 2000ms);
  const RedisReply ttl = connection.command({"TTL", RedisSessionStore::key(sid)}, 2000ms);
  ASSERT_EQ(ttl->type, REDIS_REPLY_INTEGER);
  EXPECT_GT(ttl->integer, 3590);
  EXPECT_LE(ttl->integer, 3600);
  // Changing the last game keeps the lifetime from the login.
  connection.command({"EXPIRE", RedisSessionStore::key(sid), "100"}, 2000ms);
  first.set_last_game(sid, "velmora");
  EXPECT_LE(connection.command({"TTL", RedisSessionStore::key(sid)}, 2000ms)->integer, 100);
  // An expired session is not brought back by a late query.
  connection.command({"DEL", RedisSessionStore::key(sid)}, 2000ms);
  EXPECT_FALSE(first.set_last_game(sid, "velmora"));
  EXPECT_EQ(connection.command({"EXISTS", RedisSessionStore::key(sid)}, 2000ms)->integer, 0);
}

TEST_F(RedisSessions, ADownRedisFailsFastAndIsUsedAgainWhenItReturns) {
  RedisSessionStore store = make_store();
  const std::string sid = store.issue("ja");  // leaves a connection in the pool
  redis_->stop();
  // The kept connection is dead, and so is every new one.
  const auto waited = expect_failure([&] { store.find(sid); }, "Redis at 127.0.0.1:");
  EXPECT_LT(waited, 5s);
  expect_failure([&] { store.issue("ja"); },
                 "cannot connect to Redis at 127.0.0.1:" + std::to_string(redis_->port()) + "/0");
  redis_->start();
  // Nothing was kept on disk: the session is gone, but the store works again
  // on its own and says so.
  EXPECT_FALSE(store.find(sid));
  EXPECT_TRUE(store.find(store.issue("en")));
  EXPECT_THAT(log_.text(), HasSubstr("sessions: Redis at 127.0.0.1:" +
                                     std::to_string(redis_->port()) + "/0 answers again"));
}

TEST_F(RedisSessions, ARedisThatDoesNotAnswerTimesOutAndIsUsedAgainWhenItDoes) {
  RedisSessionStore store = make_store(300ms);
  const std::string sid = store.issue("ja");
  redis_->pause();
  const auto waited = expect_failure([&] { store.find(sid); }, "did not answer within 300 ms");
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
  // A new connection is accepted by the kernel, then the wait runs out too.
  expect_failure([&] { store.issue("ja"); }, "did not answer");
  redis_->resume();
  ASSERT_TRUE(store.find(sid));
  EXPECT_EQ(store.find(sid)->lang, "ja");
}

struct RedisUrlCase {
  std::string url;
  std::string shown;  // empty: refused
};

void PrintTo(const RedisUrlCase& c, std::ostream* out) { *out << c.url; }

class RedisUrls : public ::testing::TestWithParam<RedisUrlCase> {};

TEST_P(RedisUrls, AreReadOrRefused) {
  const RedisUrlCase& c = GetParam();
  if (c.shown.empty()) {
    EXPECT_THROW(parse_redis_url(c.url), RedisUrlError);
  } else {
    EXPECT_EQ(parse_redis_url(c.url).shown(), c.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedisUrls,
    ::testing::Values(RedisUrlCase{"redis://127.0.0.1:6380", "127.0.0.1:6380/0"},
                      RedisUrlCase{"redis://cache.example", "cache.example:6379/0"},
                      RedisUrlCase{"redis://cache.example:7000/3", "cache.example:7000/3"},
                      RedisUrlCase{"redis://[::1]:6380/2", "[::1]:6380/2"},
                      RedisUrlCase{"redis://h:6379/", "h:6379/0"},
                      RedisUrlCase{"http://h:6379", ""}, RedisUrlCase{"memory2", ""},
                      RedisUrlCase{"redis://h:99999", ""}, RedisUrlCase{"redis://h/x", ""},
                      RedisUrlCase{"redis://user:secret@h:6379", ""},
                      RedisUrlCase{"redis://h:6379/0?timeout=1", ""},
                      RedisUrlCase{"redis://", ""}));

// The server over Redis sessions: a Redis that fails makes answers "False"
// with a line in the log, and never a hang or a crash.
class ServerOverRedis : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_REDIS();
    redis_ = std::make_unique<RedisProcess>(folder_.path());
    catalog_.write_file("games.txt", "velmora|Velmora Chronicles|https://dl.example/v\n");
    catalog_.write_file("velmora.txt", "v2.exe\nv1.exe\n");
    ServerOptions options;
    options.plain_base = true;
    options.base_host = "127.0.0.1";
    options.sessions.store = redis_->url();
    options.sessions.timeout = timeout_;
    options.threads = threads_;
    server_ = std::make_unique<UpdateServer>(load_catalog(catalog_.path()), options, log_.sink());
    server_->start();
  }

  std::string query(const std::string& target) {
    httplib::Client client("127.0.0.1", server_->base_port());
    client.set_read_timeout(10, 0);
    const auto result = client.Get(target);
    if (!result) return "no answer";
    EXPECT_EQ(result->status, 200);
    return result->body.substr(3);
  }

  int threads_ = 4;
  std::chrono::milliseconds timeout_ = 300ms;
  TempDir folder_;
  TempDir catalog_;
  std::unique_ptr<RedisProcess> redis_;
  Log log_;
  std::unique_ptr<UpdateServer> server_;
};

TEST_F(ServerOverRedis, AnswersFalseWhileRedisIsDownOrSlowAndRecovers) {
  const std::string sid = query("/get_sid.php?game=velmora&lang=en");
  ASSERT_THAT(sid, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(query("/get_necessary_files.php?sid=" + sid + "&game=velmora"), "v2.exe|v1.exe");

  redis_->pause();
  // More requests at once than the listener has threads: each ends in time.
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(
        std::async(std::launch::async, [&] { return query("/get_select_games.php?sid=" + sid); }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "False");
  EXPECT_THAT(log_.text(), HasSubstr(" 127.0.0.1 sessions: Redis at 127.0.0.1:" +
                                     std::to_string(redis_->port()) +
                                     "/0 did not answer within 300 ms; answered False\n"));
  redis_->resume();
  EXPECT_THAT(query("/download.php?sid=" + sid), HasSubstr("Update for Velmora Chronicles"));

  redis_->stop();
  EXPECT_EQ(query("/get_sid.php?game=velmora&lang=en"), "False");
  EXPECT_THAT(log_.text(), HasSubstr("sessions: cannot connect to Redis at 127.0.0.1:"));
  // The HEAD probe of the login needs no session store.
  httplib::Client client("127.0.0.1", server_->base_port());
  EXPECT_EQ(client.Head("/get_sid.php?game=velmora&lang=en")->status, 200);
  redis_->start();
  EXPECT_THAT(query("/get_sid.php?game=velmora&lang=en"), MatchesRegex("[0-9a-f]{32}"));
}

// A raw connection with a request sent, whose answer is read later.
class RawRequest {
 public:
  RawRequest(int port, const std::string& target)
      : socket_(updater::testing::connect_to_loopback(static_cast<std::uint16_t>(port))) {
    const timeval wait{10, 0};
    ::setsockopt(static_cast<int>(socket_.native()), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string bytes = "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_EQ(updater::testing::send_some(socket_, bytes.data(), bytes.size()), bytes.size());
  }
  // Whether any answer has come yet; never waits.
  bool answered() const {
    char byte = 0;
    return ::recv(static_cast<int>(socket_.native()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // The body of the answer, without its byte-order mark; "" when none came.
  std::string body() const {
    std::string received;
    char chunk[4096];
    for (;;) {
      const auto end = received.find("\r\n\r\n");
      const auto length = received.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos &&
          received.size() >= end + 4 + std::stoul(received.substr(length + 16))) {
        return received.substr(end + 4 + 3);
      }
      const std::size_t got = updater::testing::receive_some(socket_, chunk, sizeof chunk);
      if (got == 0) return "";
      received.append(chunk, got);
    }
  }
  void close() { socket_.close(); }

 private:
  updater::testing::Socket socket_;
};

// One event loop, and time enough for the test to act while Redis waits.
class OneLoopOverRedis : public ServerOverRedis {
 protected:
  OneLoopOverRedis() {
    threads_ = 1;
    timeout_ = 3000ms;
  }
  // Whether the server comes to hold `count` connections within five seconds.
  bool eventually_opened(std::size_t count) {
    return updater::testing::eventually([&] { return server_->open_connections() == count; });
  }
};

TEST_F(OneLoopOverRedis, ServesOthersWhileManyRequestsWaitForRedis) {
  const std::string sid = query("/get_sid.php?game=velmora&lang=en");
  ASSERT_THAT(sid, MatchesRegex("[0-9a-f]{32}"));
  redis_->pause();
  std::vector<std::unique_ptr<RawRequest>> waiting;
  for (int i = 0; i < 40; ++i) {
    waiting.push_back(
        std::make_unique<RawRequest>(server_->base_port(), "/get_select_games.php?sid=" + sid));
  }
  // The one loop answers what needs no Redis meanwhile.
  EXPECT_EQ(query("/get_select_games.php?sid=nope"), "False");
  httplib::Client bootstrap("127.0.0.1", server_->bootstrap_port());
  EXPECT_EQ(bootstrap.Get(std::string(kBootstrapPath))->status, 200);
  for (const auto& each : waiting) EXPECT_FALSE(each->answered());
  redis_->resume();
  for (const auto& each : waiting) EXPECT_EQ(each->body(), "velmora,Velmora Chronicles");
}

TEST_F(OneLoopOverRedis, AnswersEveryWaitingRequestFalseWithinTheTimeOut) {
  const std::string sid = query("/get_sid.php?game=velmora&lang=en");
  redis_->pause();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RawRequest>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(std::make_unique<RawRequest>(
        server_->base_port(), "/get_necessary_files.php?game=velmora&sid=" + sid));
  }
  for (const auto& each : waiting) EXPECT_EQ(each->body(), "False");
  // Each waited for the same bound, not for the ones before it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * timeout_);
  EXPECT_EQ(log_.count("/0 did not answer within 3000 ms; answered False\n"), 20U);
  redis_->resume();
  EXPECT_EQ(query("/get_necessary_files.php?game=velmora&sid=" + sid), "v2.exe|v1.exe");
}

TEST_F(OneLoopOverRedis, DropsTheAnswersOfClientsThatLeftBeforeRedisAnswered) {
  const std::string sid = query("/get_sid.php?game=velmora&lang=en");
  redis_->pause();
  for (int i = 0; i < 10; ++i) {
    RawRequest gone(server_->base_port(), "/download.php?sid=" + sid);
    gone.close();
  }
  RawRequest last(server_->base_port(), "/get_sid.php?game=velmora&lang=ja");
  last.close();
  // Their connections end while Redis still holds their commands.
  EXPECT_TRUE(eventually_opened(0));
  redis_->resume();
  EXPECT_THAT(query("/download.php?sid=" + sid), HasSubstr("Update for Velmora Chronicles"));

  // And so does a server that stops meanwhile: its clients are closed unanswered.
  redis_->pause();
  RawRequest waiting(server_->base_port(), "/download.php?sid=" + sid);
  EXPECT_TRUE(eventually_opened(1));
  server_->stop();
  EXPECT_EQ(waiting.body(), "");
}

TEST_F(OneLoopOverRedis, AnswersFalseWhenRedisDiesMidRequestAndConnectsAgainAfterItsRestart) {
  const std::string sid = query("/get_sid.php?game=velmora&lang=en");
  redis_->pause();
  std::vector<std::unique_ptr<RawRequest>> waiting;
  for (int i = 0; i < 10; ++i) {
    waiting.push_back(
        std::make_unique<RawRequest>(server_->base_port(), "/get_select_games.php?sid=" + sid));
  }
  redis_->kill();
  // At once, not after the time-out.
  for (const auto& each : waiting) EXPECT_EQ(each->body(), "False");
  // Reset or closed, as the kernel has it; or refused, for a request that
  // reached the server only after Redis had gone: a line for each.
  EXPECT_EQ(log_.count("; answered False\n"), 10U) << log_.text();
  EXPECT_EQ(query("/get_sid.php?game=velmora&lang=en"), "False");
  EXPECT_THAT(log_.text(), HasSubstr("sessions: cannot connect to Redis at 127.0.0.1:"));
  redis_->start();
  const std::string fresh = query("/get_sid.php?game=velmora&lang=en");
  ASSERT_THAT(fresh, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(query("/get_select_games.php?sid=" + fresh), "velmora,Velmora Chronicles");
  EXPECT_THAT(log_.text(), HasSubstr("answers again"));
}

}  // namespace
}  // namespace updater::server
