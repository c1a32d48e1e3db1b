// The presence tests of one version check, against a bare lstat loop over the
// same names (the floor), in folders of two sizes:
//   Present:    every file of the folder, each named as it is;
//   Missing:    1,000 names that the folder does not hold;
//   OtherCase:  1,000 of its files, named in upper case.
// One iteration is one check. The time per name should not grow with the
// folder. --files=N sets the larger folder (default 10000), --names=N the
// count of missing and other-case names (default 1000).

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/floor_ratio.h"
#include "protocol/files/file_present.h"
#include "tests/support/temp_dir.h"

namespace {

using updater::testing::CurrentDir;
using updater::testing::TempDir;

struct Names {
  std::vector<std::u16string> text;
  std::vector<std::string> native;
};

Names make_names(const char* pattern, long first, long count) {
  Names names;
  for (long i = first; i < first + count; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, i);
    names.native.emplace_back(buffer);
    names.text.emplace_back(names.native.back().begin(), names.native.back().end());
  }
  return names;
}

// A folder of `files` files, made the current directory while a check runs.
struct GameFolder {
  explicit GameFolder(long files) {
    for (const std::string& name : make_names("file_%05ld.dat", 0, files).native)
      dir.write_file(name, "");
  }
  TempDir dir;
};

void run_check(benchmark::State& state, const GameFolder& folder, const Names& names) {
  const CurrentDir cwd(folder.dir.path());
  long present = 0;
  for (auto _ : state) {
    updater::PresenceCheck check;
    for (const std::u16string& name : names.text) present += updater::file_present(name, check);
  }
  benchmark::DoNotOptimize(present);
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(names.text.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_floor(benchmark::State& state, const GameFolder& folder, const Names& names) {
  const CurrentDir cwd(folder.dir.path());
  long present = 0;
  for (auto _ : state) {
    for (const std::string& name : names.native) {
      struct stat st {};
      present += ::lstat(name.c_str(), &st) == 0;
    }
  }
  benchmark::DoNotOptimize(present);
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(names.native.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  const long files = updater::bench::take_flag(argc, argv, "files", 10000);
  const long count = updater::bench::take_flag(argc, argv, "names", 1000);
  std::vector<long> sizes{files / 10, files};
  static std::vector<std::unique_ptr<GameFolder>> folders;
  static std::vector<Names> kept;
  kept.reserve(3 * sizes.size());
  for (const long size : sizes) {
    folders.push_back(std::make_unique<GameFolder>(size));
    const GameFolder& folder = *folders.back();
    const Names& present = kept.emplace_back(make_names("file_%05ld.dat", 0, size));
    const Names& missing = kept.emplace_back(make_names("absent_%05ld.dat", 0, count));
    const Names& other = kept.emplace_back(make_names("FILE_%05ld.DAT", 0, std::min(count, size)));
    const std::string arg = "/" + std::to_string(size);
    for (const auto& [label, names] : {std::pair<const char*, const Names*>{"Present", &present},
                                       {"Missing", &missing},
                                       {"OtherCase", &other}}) {
      const std::string base = std::string("BM_Check") + label;
      benchmark::RegisterBenchmark((base + arg).c_str(), [&folder, names](benchmark::State& s) {
        run_check(s, folder, *names);
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "_floor" + arg).c_str(), [&folder,
                                                                     names](benchmark::State& s) {
        run_floor(s, folder, *names);
      })->Unit(benchmark::kMillisecond);
    }
  }
  const int result = updater::bench::run_with_ratios(argc, argv);
  folders.clear();
  return result;
}
