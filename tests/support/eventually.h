#pragma once

#include <chrono>
#include <thread>

namespace updater::testing {

// Waits for `condition` for up to `limit`, looking every millisecond; false
// if it never came.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace updater::testing
