// Reading an answer file back as one text, for bodies of 1 to 100 MB. The
// "per_byte" counter is the time per byte of the file: it stays flat across
// sizes when decoding, cutting and joining grow linearly with the body. From
// about 32 MB on, every read-back gets fresh pages from the system for its
// text, so 50 and 100 MB compare with each other rather than with 1 and 10.
// "peak_rss_MiB" is the process's peak resident size so far; after the
// 100 MB case it shows what one read-back holds at once: the body's bytes
// (held here by the benchmark, in a fetch by the read of the scratch file)
// and the decoded text, which is joined in place.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/text/answer_text.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Repeats `piece` until the body holds `size` bytes (cut at a piece boundary).
std::string repeated(std::string_view prefix, std::string_view piece, std::size_t size) {
  std::string body(prefix);
  body.reserve(size + piece.size());
  while (body.size() + piece.size() <= size) body.append(piece);
  return body;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void run(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto answer = updater::read_answer_text(body);
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(body.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.SetComplexityN(static_cast<int64_t>(body.size()));
}

void size_args(benchmark::internal::Benchmark* bench) {
  for (std::size_t mib : {1, 10, 50, 100}) bench->Arg(static_cast<int64_t>(mib * kMiB));
  bench->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

// No mark: Windows-31J, Japanese double-byte text with ASCII and CR LF lines.
void BM_ReadBackWindows31J(benchmark::State& state) {
  // "g1," + five hiragana + "|" + CR LF
  const std::string body =
      repeated("", "g1,\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8|\r\n", state.range(0));
  run(state, body);
}
BENCHMARK(BM_ReadBackWindows31J)->Apply(size_args);

// No mark, ASCII only: the common case of a URL or a session id.
void BM_ReadBackAscii(benchmark::State& state) {
  const std::string body = repeated("", "a3.dat,b3.dat|a2.dat,b2.dat\r\n", state.range(0));
  run(state, body);
}
BENCHMARK(BM_ReadBackAscii)->Apply(size_args);

// UTF-8 mark, Japanese text and a four-byte character per line.
void BM_ReadBackUtf8(benchmark::State& state) {
  const std::string body =
      repeated("\xEF\xBB\xBF", "g1,\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86 \xF0\x9F\x98\x80|\r\n",
               state.range(0));
  run(state, body);
}
BENCHMARK(BM_ReadBackUtf8)->Apply(size_args);

// UTF-16 LE mark.
void BM_ReadBackUtf16(benchmark::State& state) {
  // "g1," U+3042 CR LF in UTF-16 LE
  static constexpr char kLine[] = {'g', 0, '1', 0, ',', 0, 0x42, 0x30, '\r', 0, '\n', 0};
  const std::string body =
      repeated("\xFF\xFE", std::string_view(kLine, sizeof kLine), state.range(0));
  run(state, body);
}
BENCHMARK(BM_ReadBackUtf16)->Apply(size_args);

}  // namespace

BENCHMARK_MAIN();
