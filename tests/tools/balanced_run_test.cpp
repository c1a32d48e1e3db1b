// Whole update runs through a real HAProxy in front of two server instances
// that share their sessions in a real Redis, as a publisher would run them
// on release day: TLS ends at the balancer, which hands the requests round
// robin to the instances over plain HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/text/utf8.h"
#include "session/messages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/update_run.h"
#include "tests/tools/child_process.h"
#include "tests/tools/redis_process.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/request_log.h"
#include "tools/update_server/update_server.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RedisProcess;
using updater::testing::CurrentDir;
using updater::testing::ScopedCertFile;
using updater::testing::TempDir;
using updater::testing::UpdateRun;

// Widens each char to one char16_t, so the result matches only for ASCII text such as the hosts
// and URLs built here.
std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One server instance with its own log.
struct Instance {
  // The lock pairs with the one in the server's log callback, which appends from the server's
  // threads while the test reads.
  std::string log() {
    const std::lock_guard lock(mutex);
    return text;
  }
  // The log once it shows `needle`, or as it is after two seconds: a
  // request's line is written after its answer has gone out.
  std::string log_showing(const std::string& needle) {
    std::string now = log();
    // Polls every 10 ms, at most 200 times, and returns whatever the log holds then, so callers
    // still check for the needle themselves.
    for (int i = 0; i < 200 && now.find(needle) == std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
      now = log();
    }
    return now;
  }
  std::mutex mutex;
  std::string text;
  std::unique_ptr<UpdateServer> server;
};

// HAProxy on two loopback ports chosen at run time: https for the base
// endpoints, plain http for the bootstrap.
class Balancer {
 public:
  // Listens on `base_port` and `bootstrap_port`; running() is false when
  // either was taken by another program in the meantime.
  Balancer(const TempDir& folder, int base_port, int bootstrap_port,
           const std::vector<const UpdateServer*>& servers)
      : base_port_(base_port), bootstrap_port_(bootstrap_port) {
    const auto& certs = updater::testing::test_certs();
    const std::filesystem::path pem = folder.path() / "balancer.pem";
    // HAProxy's "ssl crt" takes a single PEM holding both certificate and key, so the localhost
    // certificate and its key are concatenated into one file.
    std::ofstream(pem) << std::ifstream(certs.localhost.cert).rdbuf()
                       << std::ifstream(certs.localhost.key).rdbuf();
    const std::filesystem::path config = folder.path() / "haproxy.cfg";
    std::ofstream(config) << configuration(pem, servers);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program(), "-db", "-f", config.string()}, folder.path());
    // Both ports must accept connections and the process must still be alive; otherwise process_
    // is dropped, running() turns false and SetUp tries again with new ports.
    if (!testing::wait_for_listener(base_port_) || !testing::wait_for_listener(bootstrap_port_) ||
        !process_->running()) {
      process_.reset();
    }
  }

  static std::string program() { return testing::find_program("haproxy"); }
  bool running() const { return process_ != nullptr; }
  std::string base_url() const { return "https://localhost:" + std::to_string(base_port_); }
  std::u16string bootstrap_host() const {
    return u16("127.0.0.1:" + std::to_string(bootstrap_port_));
  }
  int base_port() const { return base_port_; }

 private:
  std::string configuration(const std::filesystem::path& pem,
                            const std::vector<const UpdateServer*>& servers) const {
    std::string base_servers;
    std::string bootstrap_servers;
    // Each instance is listed in both backends under the same name; the base backend points at its
    // plain HTTP base port because TLS ends at this balancer.
    for (std::size_t i = 0; i < servers.size(); ++i) {
      const std::string name = "instance" + std::to_string(i);
      // A check every 100 ms that takes a server out after one failure and back after one success,
      // so a stopped instance leaves rotation quickly.
      const std::string checks = " check inter 100ms fall 1 rise 1\n";
      base_servers +=
          "  server " + name + " 127.0.0.1:" + std::to_string(servers[i]->base_port()) + checks;
      bootstrap_servers += "  server " + name +
                           " 127.0.0.1:" + std::to_string(servers[i]->bootstrap_port()) + checks;
    }
    // With "retries 3" and "option redispatch 1", each retry of a failed connection may go to the
    // other server.
    return "defaults\n  mode http\n  timeout connect 1s\n  timeout client 10s\n"
           "  timeout server 10s\n  retries 3\n  option redispatch 1\n"
           "frontend base\n  bind 127.0.0.1:" +
           std::to_string(base_port_) + " ssl crt " + pem.string() +
           "\n  default_backend instances\n"
           "frontend bootstrap\n  bind 127.0.0.1:" +
           std::to_string(bootstrap_port_) +
           "\n  default_backend bootstraps\n"
           "backend instances\n  balance roundrobin\n" +
           base_servers + "backend bootstraps\n  balance roundrobin\n" + bootstrap_servers;
  }

  int base_port_ = 0;
  int bootstrap_port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

class LoadBalancedServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test rather than failing it.
    if (RedisProcess::program().empty()) GTEST_SKIP() << "redis-server is not installed";
    if (Balancer::program().empty()) GTEST_SKIP() << "haproxy is not installed";
    redis_ = std::make_unique<RedisProcess>(folder_.path());
    // The instances announce the balancer's address, so its ports are chosen
    // first; when another program takes one before HAProxy does, all again.
    for (int attempt = 0; attempt < 5 && !(balancer_ && balancer_->running()); ++attempt) {
      // Each attempt rebuilds both servers as well as the balancer, because their public_base_url
      // carries the base port chosen in that attempt.
      balancer_.reset();
      const int base_port = testing::free_loopback_port();
      const int bootstrap_port = testing::free_loopback_port();
      for (Instance& instance : instances_) {
        instance.server.reset();
        ServerOptions options;
        options.plain_base = true;
        options.base_host = "127.0.0.1";
        options.public_base_url = "https://localhost:" + std::to_string(base_port);
        // Both instances use the same Redis store, so a session made on one is found by the other.
        options.sessions.store = redis_->url();
        instance.server = std::make_unique<UpdateServer>(
            load_catalog(UPDATER_DEMO_CATALOG), options, [&instance](std::string_view line) {
              const std::lock_guard lock(instance.mutex);
              instance.text += std::string(line) + "\n";
            });
      }
      balancer_ = std::make_unique<Balancer>(
          folder_, base_port, bootstrap_port,
          std::vector<const UpdateServer*>{instances_[0].server.get(), instances_[1].server.get()});
    }
    // After five failed attempts the test stops here; the servers are started only once a balancer
    // is running in front of them.
    ASSERT_TRUE(balancer_->running()) << "haproxy did not start";
    for (Instance& instance : instances_) instance.server->start();
  }

  // The download page the browser would open, fetched through the balancer.
  std::string download_page(const std::u16string& url) const {
    // The page is fetched with certificate verification against the test CA, using the host name
    // localhost.
    httplib::SSLClient client("localhost", balancer_->base_port());
    client.set_ca_cert_path(updater::testing::test_certs().ca_file.string().c_str());
    client.enable_server_certificate_verification(true);
    const std::string target = to_utf8(url).substr(balancer_->base_url().size());
    const auto page = client.Get(target);
    // A failed request yields "no answer", so a substring match fails with readable output.
    return page ? page->body : "no answer";
  }

  TempDir folder_;
  TempDir game_folder_;
  // Declared before the processes and servers, so SSL_CERT_FILE points at the test CA for the
  // whole fixture and the updater's HTTP client accepts the balancer's certificate.
  ScopedCertFile trust_{updater::testing::test_certs().ca_file};
  std::unique_ptr<RedisProcess> redis_;
  Instance instances_[2];
  std::unique_ptr<Balancer> balancer_;
};

TEST_F(LoadBalancedServers, OnePlayersRequestsGoToBothInstancesAndTheRunSucceeds) {
  // With data/v2.pak in the folder this run expects "update available"; the second test uses
  // data/v3.pak and expects "up to date".
  game_folder_.write_file("velmora.exe", "game");
  game_folder_.write_file("data/v2.pak", "game");
  game_folder_.write_file("data/music.pak", "game");
  CurrentDir in_folder(game_folder_.path());
  UpdateRun run(balancer_->bootstrap_host(), HttpTimeouts{3000ms, 3000ms});

  run.log_in();
  // Login must reach game selection in Japanese, and the base URL learned through the bootstrap
  // must be the balancer's https address from public_base_url.
  ASSERT_EQ(run.view.status, message_text(Message::kSelectGame, u"ja"));
  EXPECT_EQ(run.values.base_url, u16(balancer_->base_url()));
  run.choose_and_check(0);
  EXPECT_EQ(run.view.status, message_text(Message::kUpdateAvailable, u"ja"));
  ASSERT_THAT(run.browser.urls,
              ElementsAre(run.values.base_url + u"/download.php?sid=" + run.values.session_id));
  EXPECT_THAT(download_page(run.browser.urls.front()),
              HasSubstr("「Velmora Chronicles」のアップデート"));

  // Every instance's log must show this session's tag, which shows round robin spread one player's
  // requests over both instances.
  const std::string tag = sid_tag(to_utf8(run.values.session_id));
  for (Instance& instance : instances_) {
    EXPECT_THAT(instance.log_showing("sid=" + tag), HasSubstr("sid=" + tag))
        << "an instance served none of it";
  }
}

TEST_F(LoadBalancedServers, ARunCompletesThroughTheOtherInstanceWhenOneStops) {
  game_folder_.write_file("velmora.exe", "game");
  game_folder_.write_file("data/v3.pak", "game");
  game_folder_.write_file("data/music.pak", "game");
  CurrentDir in_folder(game_folder_.path());
  UpdateRun run(balancer_->bootstrap_host(), HttpTimeouts{3000ms, 3000ms});

  run.log_in();
  ASSERT_EQ(run.view.status, message_text(Message::kSelectGame, u"ja"));
  // Instance 0 stops after login, so the remaining queries must be served by instance 1, which
  // finds the session in the shared Redis.
  instances_[0].server->stop();
  const std::string stopped_log = instances_[0].log();
  run.choose_and_check(0);

  EXPECT_EQ(run.view.status, message_text(Message::kUpToDate, u"ja"));
  const std::string tag = sid_tag(to_utf8(run.values.session_id));
  const std::string check = "GET /get_necessary_files.php?game=velmora&sid=" + tag + " 200";
  EXPECT_THAT(instances_[1].log_showing(check), HasSubstr(check));
  // The stopped instance's log must not grow after the snapshot and must never show the file
  // check.
  EXPECT_EQ(instances_[0].log(), stopped_log);
  EXPECT_THAT(stopped_log, Not(HasSubstr("get_necessary_files")));
}

}  // namespace
}  // namespace updater::server
