// One run of the fetch procedure against the loopback test server: the HEAD
// probe, the GET into the scratch file, the read-back and the deletion, on a
// connection of its own that the fetch closes. The body size is the argument.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "protocol/http/http_client.h"
#include "protocol/server/fetch.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"

namespace {

using updater::testing::ScriptServer;

void BM_Fetch(benchmark::State& state) {
  const updater::testing::TempDir dir;
  const updater::testing::CurrentDir cwd(dir.path());
  ScriptServer server;
  updater::HttpClient client(
      updater::HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  updater::FetchProcedure fetch(client);

  const std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  const std::string url8 = server.url("/get_sid.php?game=velmora&lang=ja");
  const std::u16string url(url8.begin(), url8.end());
  for (auto _ : state) {
    state.PauseTiming();
    server.reply(updater::testing::http_head_response(200, body));
    server.reply(updater::testing::http_response(200, body));
    state.ResumeTiming();
    benchmark::DoNotOptimize(fetch.fetch(url, updater::kSessionIdScratch));
  }
  if (server.requests().size() != 2 * static_cast<std::size_t>(state.iterations()) ||
      server.connections() != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("expected one HEAD and one GET on one connection per fetch");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Fetch)->Arg(16)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
