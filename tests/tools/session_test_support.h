#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/update_server/request_log.h"

namespace updater::server::testing {

// A log that tests can read while the server's threads write to it.
class Log {
 public:
  LogSink sink() {
    return [this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      text_ += std::string(line) + "\n";
    };
  }
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }
  // How often `needle` occurs in the log so far.
  std::size_t count(const std::string& needle) {
    const std::string all = text();
    std::size_t found = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
      ++found;
    return found;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// The parameter of the tests that run against both session stores.
struct StoreKind {
  const char* name;
  bool redis;
};

inline void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

}  // namespace updater::server::testing
