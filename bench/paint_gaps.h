#pragma once

// What the repaint benchmarks of both windows take from the times at which
// a window was painted.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace updater::bench {

using Clock = std::chrono::steady_clock;

// The longest gap between two paints within [from, to], the span's ends
// counting as paints.
inline Clock::duration longest_gap(std::vector<Clock::time_point> times, Clock::time_point from,
                                   Clock::time_point to) {
  times.push_back(from);
  times.push_back(to);
  std::sort(times.begin(), times.end());
  Clock::duration longest{};
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (times[i] >= from && times[i] <= to) longest = std::max(longest, times[i] - times[i - 1]);
  }
  return longest;
}

}  // namespace updater::bench
