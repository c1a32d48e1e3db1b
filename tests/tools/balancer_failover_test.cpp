// Two server processes behind a real HAProxy, configured as the README's
// example (HTTP checks on /health, retries of every query on another
// instance), sharing their sessions in a real Redis: one instance is killed
// with SIGKILL while players keep asking, and no player's query fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/child_process.h"
#include "tests/tools/redis_process.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RedisProcess;
using updater::testing::TempDir;

// One update_server process on a base port of its choosing.
class InstanceProcess {
 public:
  InstanceProcess(const TempDir& folder, const std::string& redis_url)
      : process_(
            {UPDATER_SERVER_EXE, "--catalog", UPDATER_DEMO_CATALOG, "--plain-base", "--base-host",
             "127.0.0.1", "--sessions", redis_url, "--trusted-proxy", "127.0.0.1"},
            folder.path()) {
    if (!process_.wait_for_output("\nbase ") || !process_.wait_for_output("\n", 1s)) return;
    std::smatch port;
    const std::string printed = process_.output();
    if (std::regex_search(printed, port, std::regex("\nbase http://127\\.0\\.0\\.1:([0-9]+)\n")))
      base_port_ = std::stoi(port[1]);
  }
  int base_port() const { return base_port_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  int base_port_ = 0;
};

// The balancer part of the README's example, on loopback ports.
std::string haproxy_configuration(int port, const std::vector<int>& instances) {
  std::string config =
      "global\n  log stdout format raw local0\n"
      "defaults\n  log global\n  option httplog\n  mode http\n  option forwardfor\n  timeout "
      "connect 1s\n"
      "  timeout client 10s\n  timeout server 10s\n  timeout http-request 5s\n"
      "  timeout check 2s\n"
      "  retries 3\n  retry-on all-retryable-errors\n  option redispatch 1\n"
      "frontend base\n  bind 127.0.0.1:" +
      std::to_string(port) +
      "\n  default_backend instances\n"
      "backend instances\n  balance roundrobin\n  option httpchk GET /health\n"
      "  http-check expect status 200\n";
  for (std::size_t i = 0; i < instances.size(); ++i) {
    config += "  server instance" + std::to_string(i) +
              " 127.0.0.1:" + std::to_string(instances[i]) + " check inter 100ms fall 2 rise 1\n";
  }
  return config;
}

// Players that log in and ask for their files again and again, each query
// on a connection of its own as the updater makes them.
class Players {
 public:
  // Each player connects from an address of its own, 127.0.0.(10 + i), which
  // the balancer passes on: the sessions of one address are capped.
  Players(int port, int count) : port_(port) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] { play("127.0.0." + std::to_string(10 + i)); });
    }
  }
  ~Players() { stop(); }
  void stop() {
    done_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int queries() const { return queries_; }
  std::vector<std::string> failures() {
    const std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  // The answer's text, or a description of the failure.
  std::string query(const std::string& target, const std::string& address) {
    httplib::Client client("127.0.0.1", port_);
    client.set_interface(address);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    const auto result = client.Get(target);
    ++queries_;
    if (!result) return "no answer (" + httplib::to_string(result.error()) + ")";
    if (result->status != 200) return "status " + std::to_string(result->status);
    return result->body.substr(3);
  }
  void fail(const std::string& target, const std::string& answer) {
    const std::lock_guard lock(mutex_);
    failures_.push_back(target + ": " + answer);
  }
  void play(const std::string& address) {
    while (!done_) {
      const std::string sid = query("/get_sid.php?game=velmora&lang=ja", address);
      if (sid.size() != 32) {
        fail("get_sid", sid);
        continue;
      }
      for (const std::string& target :
           {"/get_select_games.php?sid=" + sid,
            "/get_necessary_files.php?sid=" + sid + "&game=velmora", "/download.php?sid=" + sid}) {
        const std::string answer = query(target, address);
        if (answer == "False" || answer.starts_with("no answer") || answer.starts_with("status "))
          fail(target.substr(0, target.find('?')), answer);
      }
    }
  }

  int port_;
  std::atomic<bool> done_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::vector<std::string> failures_;
  std::vector<std::thread> threads_;
};

TEST(BalancerFailover, NoQueryFailsWhenAnInstanceIsKilledUnderLoad) {
  if (RedisProcess::program().empty()) GTEST_SKIP() << "redis-server is not installed";
  if (testing::find_program("haproxy").empty()) GTEST_SKIP() << "haproxy is not installed";
  TempDir folder;
  RedisProcess redis(folder.path());
  InstanceProcess doomed(folder, redis.url());
  InstanceProcess survivor(folder, redis.url());
  ASSERT_NE(doomed.base_port(), 0) << doomed.process().errors();
  ASSERT_NE(survivor.base_port(), 0) << survivor.process().errors();

  std::unique_ptr<ChildProcess> haproxy;
  int port = 0;
  for (int attempt = 0; attempt < 5 && !haproxy; ++attempt) {
    port = testing::free_loopback_port();
    const auto config = folder.path() / "haproxy.cfg";
    std::ofstream(config) << haproxy_configuration(port,
                                                   {doomed.base_port(), survivor.base_port()});
    haproxy = std::make_unique<ChildProcess>(
        std::vector<std::string>{testing::find_program("haproxy"), "-db", "-f", config.string()},
        folder.path());
    if (!testing::wait_for_listener(port) || !haproxy->running()) haproxy.reset();
  }
  ASSERT_TRUE(haproxy) << "haproxy did not start";
  // Both instances in rotation before the load starts.
  ASSERT_TRUE(doomed.process().wait_for_errors("GET /health 200"));
  ASSERT_TRUE(survivor.process().wait_for_errors("GET /health 200"));

  Players players(port, 8);
  std::this_thread::sleep_for(700ms);
  const int before_kill = players.queries();
  EXPECT_THAT(doomed.process().errors(), HasSubstr("GET /get_necessary_files.php"))
      << "the instance to be killed had no share of the load";
  doomed.process().signal(SIGKILL);
  std::this_thread::sleep_for(1500ms);
  players.stop();

  EXPECT_GT(before_kill, 50) << "too little load to mean anything";
  EXPECT_GT(players.queries() - before_kill, 50);
  EXPECT_THAT(players.failures(), IsEmpty()) << haproxy->output();
  EXPECT_THAT(survivor.process().errors(), HasSubstr("GET /get_necessary_files.php"));
}

}  // namespace
}  // namespace updater::server
