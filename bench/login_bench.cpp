// One login (the bootstrap, session-id and game-list queries, each a HEAD and
// a GET on a connection of its own) against the reference update server on
// loopback, and, as its floor, the same requests against the scripted test
// server, which sends each answer in one write. Wall time: what the user
// waits. --logins=N sets the logins per measurement (default 20).

#include <chrono>
#include <string>

#include "bench/floor_ratio.h"
#include "protocol/http/http_client.h"
#include "protocol/text/utf8.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/update_run.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/update_server.h"

namespace {

using namespace std::chrono_literals;
using updater::testing::ScriptServer;
using updater::testing::UpdateRun;

const updater::HttpTimeouts kTimeouts{3000ms, 3000ms};

std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Reference {
  Reference() {
    updater::server::ServerOptions options;
    options.plain_base = true;
    options.base_host = "127.0.0.1";
    server = std::make_unique<updater::server::UpdateServer>(
        updater::server::load_catalog(UPDATER_DEMO_CATALOG), options, [](std::string_view) {});
    server->start();
  }
  std::u16string bootstrap_host() const {
    return u16("127.0.0.1:" + std::to_string(server->bootstrap_port()));
  }
  std::unique_ptr<updater::server::UpdateServer> server;
};

// The answers that the reference server gives, learnt from one login.
struct Answers {
  std::string base_url;
  std::string session_id;
  std::string game_list;
};

void BM_Login(benchmark::State& state) {
  const updater::testing::TempDir dir;
  const updater::testing::CurrentDir cwd(dir.path());
  Reference reference;
  for (auto _ : state) {
    UpdateRun run(reference.bootstrap_host(), kTimeouts);
    run.log_in();
    if (run.values.game_ids.empty()) state.SkipWithError("the login found no games");
  }
  reference.server->stop();
}

void BM_Login_floor(benchmark::State& state) {
  const updater::testing::TempDir dir;
  const updater::testing::CurrentDir cwd(dir.path());
  Answers answers;
  {
    Reference reference;
    UpdateRun run(reference.bootstrap_host(), kTimeouts);
    run.log_in();
    answers.session_id = updater::to_utf8(run.values.session_id);
    answers.game_list = "\xEF\xBB\xBF" + updater::to_utf8(run.values.response_text);
    for (char& c : answers.game_list) c = c == '#' ? ' ' : c;
    reference.server->stop();
  }
  ScriptServer bootstrap;
  ScriptServer base;
  const std::string base_url = base.url("");
  for (auto _ : state) {
    state.PauseTiming();
    for (const std::string* body : {&base_url}) {
      bootstrap.reply(updater::testing::http_head_response(200, *body));
      bootstrap.reply(updater::testing::http_response(200, *body));
    }
    for (const std::string* body : {&answers.session_id, &answers.game_list}) {
      base.reply(updater::testing::http_head_response(200, *body));
      base.reply(updater::testing::http_response(200, *body));
    }
    state.ResumeTiming();
    UpdateRun run(u16("127.0.0.1:" + std::to_string(bootstrap.port())), kTimeouts);
    run.log_in();
    if (run.values.game_ids.empty()) state.SkipWithError("the login found no games");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long logins = updater::bench::take_flag(argc, argv, "logins", 20);
  benchmark::RegisterBenchmark("BM_Login", BM_Login)
      ->Iterations(logins)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Login_floor", BM_Login_floor)
      ->Iterations(logins)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  return updater::bench::run_with_ratios(argc, argv);
}
