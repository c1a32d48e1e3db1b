// Splitting and replacing on list answers of 1 to 10 MB. The "per_unit"
// counter is the time per UTF-16 code unit of input: it stays flat across
// sizes when the work grows linearly with the answer.
//
// Where the list of items passes about 32 MB, the C library maps fresh
// memory for it on every run instead of reusing the last run's, so the time
// to fault those pages in is measured too; on a virtualised machine that can
// outweigh the splitting itself and raise "per_unit" from that size on.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "bench/floor_ratio.h"
#include "protocol/text/delimited.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Repeats `piece` until the text holds `size` code units.
std::u16string repeated(std::u16string_view piece, std::size_t size) {
  std::u16string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text.append(piece);
  text.resize(size);
  return text;
}

void report_per_unit(benchmark::State& state, std::size_t units) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units * sizeof(char16_t)));
  state.counters["per_unit"] =
      benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void size_args(benchmark::internal::Benchmark* bench) {
  for (std::size_t mib : {1, 2, 4, 8, 10}) bench->Arg(static_cast<int64_t>(mib * kMiB));
  bench->Unit(benchmark::kMillisecond);
}

// The file-group answer: groups of comma-separated names between "|".
void BM_SplitFileGroups(benchmark::State& state) {
  const std::u16string text =
      repeated(u"game.exe,data\\level1.pak,data\\voice.pak,readme.txt|", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(updater::split_delimited(text, u'|'));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_SplitFileGroups)->Apply(size_args);

// The floor of the split: one memchr pass over the same bytes, for a byte
// that is not there, so that every byte is read.
void BM_SplitFileGroups_floor(benchmark::State& state) {
  const std::u16string text =
      repeated(u"game.exe,data\\level1.pak,data\\voice.pak,readme.txt|", state.range(0));
  const std::size_t bytes = text.size() * sizeof(char16_t);
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text.data(), 0x01, bytes));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_SplitFileGroups_floor)->Apply(size_args);

// Many short items with blanks around them.
void BM_SplitShortItems(benchmark::State& state) {
  const std::u16string text = repeated(u" a1 , b2,\tc3 ,", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(updater::split_delimited(text, u','));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_SplitShortItems)->Apply(size_args);

// One quoted item that runs to the end, full of doubled quotes.
void BM_SplitUnclosedQuote(benchmark::State& state) {
  const std::u16string text = u"\"" + repeated(u"ab\"\"c|d ", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(updater::split_delimited(text, u'|'));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_SplitUnclosedQuote)->Apply(size_args);

// Combining marks and surrogate pairs that every step must look past.
void BM_SplitMarksAndPairs(benchmark::State& state) {
  const std::u16string text = repeated(u"e\u0301\u0302\U0001F600|\u0301\u0301x |", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(updater::split_delimited(text, u'|'));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_SplitMarksAndPairs)->Apply(size_args);

// The game list's blanks turned into "#".
void BM_ReplaceBlanks(benchmark::State& state) {
  const std::u16string text = repeated(u"12,Velvet Road Deluxe Edition|", state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(updater::replace_all(text, u" ", u"#"));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_ReplaceBlanks)->Apply(size_args);

// A long pattern that almost matches everywhere: a search that restarted its
// comparison at every position would do about 1000 times the work.
void BM_ReplaceNearMisses(benchmark::State& state) {
  const std::u16string text(static_cast<std::size_t>(state.range(0)), u'a');
  const std::u16string pattern = std::u16string(999, u'a') + u'b';
  for (auto _ : state) benchmark::DoNotOptimize(updater::replace_all(text, pattern, u"x"));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_ReplaceNearMisses)->Apply(size_args);

// The same with the odd code unit first, where a right-to-left comparison
// runs the longest before it fails.
void BM_ReplaceNearMissesLeading(benchmark::State& state) {
  const std::u16string text(static_cast<std::size_t>(state.range(0)), u'a');
  const std::u16string pattern = u'b' + std::u16string(999, u'a');
  for (auto _ : state) benchmark::DoNotOptimize(updater::replace_all(text, pattern, u"x"));
  report_per_unit(state, text.size());
}
BENCHMARK(BM_ReplaceNearMissesLeading)->Apply(size_args);

}  // namespace

int main(int argc, char** argv) { return updater::bench::run_with_ratios(argc, argv); }
