// What keeps one client from filling the session stores: the cap per client
// address in both stores, the address read behind a trusted balancer, the
// refusal of a lang that is no language tag, the eviction log, and the
// health answer a balancer checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/redis_process.h"
#include "tests/tools/session_test_support.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/memory_session_store.h"
#include "tools/update_server/redis_connection.h"
#include "tools/update_server/redis_session_store.h"
#include "tools/update_server/session_settings.h"
#include "tools/update_server/update_server.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Log;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::RedisProcess;
using testing::StoreKind;
using updater::testing::TempDir;

// Runs the per-address cap tests against the memory store and a Redis store alike, each capped at
// kPerClient live sessions per client address.
class CappedStores : public ::testing::TestWithParam<StoreKind> {
 protected:
  static constexpr std::size_t kPerClient = 5;

  void SetUp() override {
    if (!GetParam().redis) {
      // A total capacity of 1000 and a 24h lifetime are far above what the tests issue or wait
      // for, so only the per-address cap evicts here.
      store_ = std::make_unique<MemorySessionStore>(1000, 24h, &std::chrono::steady_clock::now,
                                                    kPerClient, log_.sink());
      return;
    }
    // Without a redis-server program the Redis case is skipped, not failed.
    if (RedisProcess::program().empty()) GTEST_SKIP() << "redis-server is not installed";
    redis_ = std::make_unique<RedisProcess>(folder_.path());
    // The 3600s lifetime is what the TTL check on the address set compares against.
    store_ = std::make_unique<RedisSessionStore>(parse_redis_url(redis_->url()), 3600s, 2000ms,
                                                 log_.sink(), kPerClient);
  }
  std::uint64_t evictions() const {
    // The eviction counter is read through the concrete store type; SetUp only ever makes one of
    // these two.
    if (const auto* memory = dynamic_cast<MemorySessionStore*>(store_.get()))
      return memory->evictions();
    return dynamic_cast<RedisSessionStore*>(store_.get())->evictions();
  }

  // Members are destroyed in reverse order, so store_ goes before the log it writes to and before
  // the Redis process it talks to, and the folder outlasts that process.
  TempDir folder_;
  std::unique_ptr<RedisProcess> redis_;
  Log log_;
  std::unique_ptr<SessionStore> store_;
};

TEST_P(CappedStores, AFloodFromOneAddressEvictsOnlyItsOwnOldestSessions) {
  const std::string player = store_->issue("ja", "198.51.100.20");
  const std::string unknown_address = store_->issue("en", "");
  std::vector<std::string> flood;
  // 40 sessions from one address against a cap of 5: each one past the fifth evicts the oldest, 35
  // evictions in all.
  for (int i = 0; i < 40; ++i) flood.push_back(store_->issue("en", "203.0.113.7"));

  EXPECT_TRUE(store_->find(player));
  EXPECT_TRUE(store_->find(unknown_address));
  for (std::size_t i = 0; i < flood.size(); ++i) {
    SCOPED_TRACE(i);
    // Only the last five survive: with 40 issued, indices 35 to 39.
    EXPECT_EQ(store_->find(flood[i]).has_value(), i >= flood.size() - kPerClient);
  }
  EXPECT_EQ(evictions(), flood.size() - kPerClient);
  // The first eviction is said at once; the rest of the flood is summed up
  // in a later line, not one line each.
  EXPECT_EQ(log_.count("sessions: evicted "), 1U) << log_.text();
  EXPECT_THAT(log_.text(), HasSubstr("sessions: evicted 1 session(s) before their time, the last "
                                     "of 203.0.113.7 (5 live sessions per client address); 1 in "
                                     "all"));

  if (!redis_) return;
  // Redis holds the live sessions and one set per address, nothing more,
  // and the set lives as long as the newest session of its address.
  RedisConnection redis(parse_redis_url(redis_->url()), 2000ms);
  // 7 live session keys (player, the empty address's session, and 5 from the flood) plus 3
  // per-address sets, one for each address issued, the empty one included.
  EXPECT_EQ(redis.command({"DBSIZE"}, 2000ms)->integer, 2 + 5 + 3);
  const std::string set = RedisSessionStore::client_key("203.0.113.7");
  EXPECT_EQ(redis.command({"ZCARD", set}, 2000ms)->integer, 5);
  // Issuing the newest session refreshed the set's expiry to about the 3600s lifetime.
  EXPECT_GT(redis.command({"TTL", set}, 2000ms)->integer, 3590);
}

TEST_P(CappedStores, MakeRoomWithEndedSessionsBeforeEvictingLiveOnes) {
  // The memory store cannot be aged from outside here; MemorySessionLimits covers the same case
  // with its own clock.
  if (!redis_) GTEST_SKIP() << "MemorySessionLimits runs the memory store on its own clock";
  for (std::size_t i = 0; i < kPerClient; ++i) store_->issue("en", "203.0.113.7");
  // Sessions that Redis dropped at the end of their lifetime still stand in
  // the address's set, as old as a lifetime: they go without an eviction.
  const std::string set = RedisSessionStore::client_key("203.0.113.7");
  RedisConnection redis(parse_redis_url(redis_->url()), 2000ms);
  const RedisReply members = redis.command({"ZRANGE", set, "0", "-1"}, 2000ms);
  ASSERT_EQ(members->elements, kPerClient);
  // Deletes each session key and, with XX, only rescores its existing set member to 0, leaving
  // five set entries whose sessions are gone.
  for (std::size_t i = 0; i < members->elements; ++i) {
    const std::string sid = members->element[i]->str;
    redis.command({"DEL", RedisSessionStore::key(sid)}, 2000ms);
    redis.command({"ZADD", set, "XX", "0", sid}, 2000ms);
  }
  // The set holds five members, a full cap, yet all are dead keys, so the issue removes them
  // without counting an eviction; the set ends with the fresh session only.
  const std::string fresh = store_->issue("en", "203.0.113.7");
  EXPECT_TRUE(store_->find(fresh));
  EXPECT_EQ(evictions(), 0U);
  EXPECT_EQ(redis.command({"ZCARD", set}, 2000ms)->integer, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CappedStores,
                         ::testing::Values(StoreKind{"Memory", false}, StoreKind{"Redis", true}),
                         [](const auto& kind) { return std::string(kind.param.name); });

TEST(MemorySessionLimits, CountAndLogEvictionsOfBothCapsAtMostOneLineAPeriod) {
  auto now = std::chrono::steady_clock::time_point{};
  Log log;
  {
    // A clock the test moves by hand, a capacity of 3 sessions, a 60s lifetime and 2 per address.
    MemorySessionStore store(
        3, 60s, [&now] { return now; }, 2, log.sink());
    const std::string a1 = store.issue("ja", "a");
    const std::string a2 = store.issue("ja", "a");
    const std::string a3 = store.issue("ja", "a");  // a's cap: a1 goes
    EXPECT_FALSE(store.find(a1));
    EXPECT_THAT(log.text(), HasSubstr("sessions: evicted 1 session(s) before their time, the last "
                                      "of a (2 live sessions per client address); 1 in all"));
    store.issue("ja", "b");
    store.issue("ja", "c");  // the store is full: the oldest of all, a2, goes
    EXPECT_FALSE(store.find(a2));
    EXPECT_TRUE(store.find(a3));
    EXPECT_EQ(store.evictions(), 2U);
    EXPECT_EQ(log.count("sessions: evicted "), 1U);

    // 11s on, the next eviction is logged again, and the line covers a2, held back from before,
    // and a3: 2 evicted, 3 in all.
    now += 11s;
    store.issue("ja", "c");  // a3 goes, said together with a2
    EXPECT_EQ(store.evictions(), 3U);
    EXPECT_THAT(log.text(), HasSubstr("sessions: evicted 2 session(s) before their time, the last "
                                      "of a (3 sessions in all); 3 in all"));
    // Sessions at the end of their lifetime leave without an eviction.
    now += 61s;
    store.issue("ja", "d");
    EXPECT_EQ(store.size(), 1U);
    EXPECT_EQ(store.evictions(), 3U);
    store.issue("ja", "d");
    store.issue("ja", "d");
    store.issue("ja", "d");  // unsaid until the store goes
    EXPECT_EQ(store.evictions(), 5U);
    EXPECT_EQ(log.count("sessions: evicted "), 3U);
  }
  // Destroying the store logs the held-back eviction, the fourth line.
  EXPECT_EQ(log.count("sessions: evicted "), 4U);
  EXPECT_THAT(log.text(), HasSubstr("evicted 1 session(s) before their time, the last of d (2 "
                                    "live sessions per client address); 5 in all"));
}

struct ClientCase {
  std::string name;
  std::string peer;
  std::string forwarded_for;
  std::string client;
};

void PrintTo(const ClientCase& c, std::ostream* out) { *out << c.name; }

class SessionClients : public ::testing::TestWithParam<ClientCase> {};

TEST_P(SessionClients, AreTheTrustedBalancersClientOrThePeer) {
  const ClientCase& c = GetParam();
  // From the right of X-Forwarded-For, entries naming a listed proxy are skipped and the first
  // other address is the client; a peer not in the list, an empty header, an entry that is no
  // address, or a chain of listed proxies only gives the peer itself.
  EXPECT_EQ(session_client(c.peer, c.forwarded_for, {"10.0.0.5", "::1", "10.0.0.6"}), c.client);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionClients,
    ::testing::Values(ClientCase{"NoHeader", "10.0.0.5", "", "10.0.0.5"},
                      ClientCase{"UntrustedPeerNamesAnother", "198.51.100.9", "203.0.113.1",
                                 "198.51.100.9"},
                      ClientCase{"TrustedPeer", "10.0.0.5", "203.0.113.1", "203.0.113.1"},
                      ClientCase{"ForgedEntryBeforeTheRealOne", "10.0.0.5", "6.6.6.6, 203.0.113.1",
                                 "203.0.113.1"},
                      ClientCase{"TrustedProxiesInTheChain", "10.0.0.5",
                                 "203.0.113.1,10.0.0.6 , 10.0.0.5", "203.0.113.1"},
                      ClientCase{"IPv6SpelledOtherwise", "0:0::1", "2001:DB8::7", "2001:db8::7"},
                      ClientCase{"GarbageEntry", "10.0.0.5", "203.0.113.1, unknown", "10.0.0.5"},
                      ClientCase{"OnlyTrustedProxies", "10.0.0.5", "10.0.0.6", "10.0.0.5"}),
    [](const auto& c) { return c.param.name; });

// The server itself over sessions in memory (some cases in Redis too), on
// loopback, behind a "balancer" that is the test: 127.0.0.1 is trusted in one
// of them.
class ServerSessionLimits : public ::testing::Test {
 protected:
  std::unique_ptr<UpdateServer> start(bool trust_loopback, const std::string& store = "memory") {
    ServerOptions options;
    options.plain_base = true;
    options.base_host = "127.0.0.1";
    options.threads = 4;
    options.sessions.store = store;
    options.sessions.per_client = 2;
    options.sessions.timeout = 300ms;
    if (trust_loopback) options.sessions.trusted_proxies = {"127.0.0.1"};
    auto server =
        std::make_unique<UpdateServer>(load_catalog(UPDATER_DEMO_CATALOG), options, log_.sink());
    server->start();
    return server;
  }
  static httplib::Result get(const UpdateServer& server, const std::string& target,
                             const std::string& forwarded_for = {}) {
    httplib::Client client("127.0.0.1", server.base_port());
    httplib::Headers headers;
    // Without a header the server only has the peer address, 127.0.0.1.
    if (!forwarded_for.empty()) headers.emplace("X-Forwarded-For", forwarded_for);
    return client.Get(target, headers);
  }
  static std::string text(const UpdateServer& server, const std::string& target,
                          const std::string& forwarded_for = {}) {
    const auto result = get(server, target, forwarded_for);
    if (!result) return "no answer";
    if (result->status != 200) return "status " + std::to_string(result->status);
    // Failures map to "no answer" or "status N", which match neither a sid nor "False"; the body's
    // first three bytes, its byte-order mark, are dropped.
    return result->body.substr(3);
  }
  static bool live(const UpdateServer& server, const std::string& sid) {
    // get_select_games answers "False" for a session the store does not hold.
    return text(server, "/get_select_games.php?sid=" + sid) != "False";
  }

  Log log_;
};

TEST_F(ServerSessionLimits, RefuseALangThatIsNoLanguageTag) {
  const auto server = start(false);
  // 35 letters pass and 36 are refused, so the length bound falls between them.
  const std::string longest(35, 'a');
  const std::vector<std::pair<std::string, bool>> langs = {
      {"ja", true},         {"en-US", true},        {"zh-Hant-TW", true},
      {longest, true},      {longest + "a", false}, {std::string(8000, 'x'), false},
      {"ja%3Cb%3E", false}, {"en_US", false},       {"ja%20", false},
      {"%C3%A9", false}};
  for (const auto& [lang, accepted] : langs) {
    SCOPED_TRACE(lang.substr(0, 40));
    const std::string answer = text(*server, "/get_sid.php?game=velmora&lang=" + lang);
    if (accepted) {
      EXPECT_THAT(answer, MatchesRegex("[0-9a-f]{32}"));
    } else {
      EXPECT_EQ(answer, "False");
    }
  }
}

TEST_F(ServerSessionLimits, CountSessionsAgainstTheForwardedClientOfATrustedPeerOnly) {
  const std::string sid = "/get_sid.php?game=velmora&lang=ja";
  // In memory, and in Redis through the event loops' own connections.
  TempDir folder;
  // The Redis case runs only where redis-server is installed; each store gets a fresh server.
  std::unique_ptr<RedisProcess> redis;
  std::vector<std::string> stores{"memory"};
  if (!RedisProcess::program().empty()) {
    redis = std::make_unique<RedisProcess>(folder.path());
    stores.push_back(redis->url());
  }
  for (const std::string& store : stores) {
    SCOPED_TRACE(store);
    const std::string evicted = "the last of 203.0.113.7 (2 live sessions per client";
    // log_ is shared across the loop, so the count is compared with its value before this store's
    // server started.
    const std::size_t said = log_.count(evicted);
    const auto trusting = start(true, store);
    const std::string player = text(*trusting, sid, "198.51.100.20");
    const std::string first = text(*trusting, sid, "203.0.113.7");
    const std::string second = text(*trusting, sid, "203.0.113.7");
    const std::string third = text(*trusting, sid, "203.0.113.7");
    EXPECT_TRUE(live(*trusting, player));
    EXPECT_FALSE(live(*trusting, first));
    EXPECT_TRUE(live(*trusting, second));
    EXPECT_TRUE(live(*trusting, third));
    EXPECT_EQ(log_.count(evicted), said + 1);
  }

  // Not trusted: the header is the client's own word, and all is 127.0.0.1.
  const auto plain = start(false);
  const std::string one = text(*plain, sid, "198.51.100.1");
  text(*plain, sid, "198.51.100.2");
  text(*plain, sid, "198.51.100.3");
  EXPECT_FALSE(live(*plain, one));
  EXPECT_THAT(log_.text(), HasSubstr("the last of 127.0.0.1 (2 live sessions per client"));
}

TEST_F(ServerSessionLimits, AnswerHealthOutsideTheUpdatersPaths) {
  const auto server = start(false);
  const auto health = get(*server, "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
  // The bootstrap listener has its own port and answers /health with 404.
  httplib::Client client("127.0.0.1", server->bootstrap_port());
  const auto on_bootstrap = client.Get("/health");
  ASSERT_TRUE(on_bootstrap);
  EXPECT_EQ(on_bootstrap->status, 404) << "the bootstrap listener serves one path only";
}

TEST_F(ServerSessionLimits, AnswerHealth503WhileRedisDoesNotAnswer) {
  if (RedisProcess::program().empty()) GTEST_SKIP() << "redis-server is not installed";
  TempDir folder;
  RedisProcess redis(folder.path());
  const auto server = start(false, redis.url());
  EXPECT_EQ(get(*server, "/health")->status, 200);
  // First a paused Redis, which takes connections but does not answer, then a stopped one; each is
  // brought back and health returns to 200.
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "stopped");
    if (paused) redis.pause();
    if (!paused) redis.stop();
    const auto down = get(*server, "/health");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_THAT(down->body, HasSubstr("sessions: "));
    if (paused) redis.resume();
    if (!paused) redis.start();
    EXPECT_EQ(get(*server, "/health")->status, 200);
  }
  // The failed health checks are not logged as answers of "False".
  EXPECT_THAT(log_.text(), Not(HasSubstr("answered False")));
}

}  // namespace
}  // namespace updater::server
