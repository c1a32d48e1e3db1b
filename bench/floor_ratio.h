#pragma once

// Prints each measurement beside its floor. A benchmark named "BM_X_floor"
// (with the same arguments) measures the floor of "BM_X" in the same run;
// after the usual table, one line per pair gives the ratio of their times
// (thread CPU time, or wall time for benchmarks that use real or manual
// time), and one line per measurement with several sizes gives the growth
// from its first size to its last. Absolute times on a shared machine are noise; these
// ratios are what to compare between runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// take_flag, which the programs use beside the reporter.
#include "bench/flags.h"

namespace updater::bench {

class FloorRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const std::string name = run.benchmark_name();
      const bool real = name.find("/real_time") != std::string::npos ||
                        name.find("/manual_time") != std::string::npos;
      times_.emplace_back(name, real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime());
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> by_name(times_.begin(), times_.end());
    std::printf("\n");
    for (const auto& [name, time] : times_) {
      const std::size_t floor_at = name.find("_floor");
      if (floor_at == std::string::npos) continue;
      const std::string measured = name.substr(0, floor_at) + name.substr(floor_at + 6);
      const auto found = by_name.find(measured);
      if (found == by_name.end() || time <= 0) continue;
      std::printf("ratio  %-48s %8.2fx of its floor\n", measured.c_str(), found->second / time);
    }
    // Growth: time and size of the last size of each measurement against
    // its first (floors left out).
    struct Sizes {
      double first_time, last_time, first_size, last_size;
    };
    std::map<std::string, Sizes> sizes;
    for (const auto& [name, time] : times_) {
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos || name.find("_floor") != std::string::npos) continue;
      const std::string base = name.substr(0, slash);
      const double size = std::strtod(name.c_str() + slash + 1, nullptr);
      const auto [slot, fresh] = sizes.try_emplace(base, Sizes{time, time, size, size});
      if (!fresh) {
        slot->second.last_time = time;
        slot->second.last_size = size;
      }
    }
    for (const auto& [base, s] : sizes) {
      if (s.first_time > 0 && s.first_size > 0 && s.last_size != s.first_size)
        std::printf("growth %-48s %8.2fx in time for %.0fx the size\n", base.c_str(),
                    s.last_time / s.first_time, s.last_size / s.first_size);
    }
    std::fflush(stdout);
  }

 private:
  std::vector<std::pair<std::string, double>> times_;
};

inline int run_with_ratios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace updater::bench
