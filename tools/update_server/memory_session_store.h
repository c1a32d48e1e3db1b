#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tools/update_server/session_store.h"

namespace updater::server {

// The sessions in the memory of this process: nothing to set up, and gone
// with the process. Only the newest `capacity` sessions are kept, so a stream
// of logins cannot grow it without bound, and none outlives `lifetime`.
class MemorySessionStore : public SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit MemorySessionStore(std::size_t capacity = kDefaultCapacity,
                              std::chrono::seconds lifetime = std::chrono::hours(24),
                              Clock clock = &std::chrono::steady_clock::now);

  std::string issue(const std::string& lang) override;
  std::optional<SessionInfo> find(const std::string& sid) override;
  bool set_last_game(const std::string& sid, const std::string& game) override;
  // The sessions held now, expired ones not yet dropped included.
  std::size_t size() const;

 private:
  struct Entry {
    SessionInfo info;
    std::chrono::steady_clock::time_point expires;
  };
  // The live entry of `sid`, or nullptr; the caller holds the lock.
  Entry* live_entry(const std::string& sid);

  std::size_t capacity_;
  std::chrono::seconds lifetime_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  // Oldest first; since every session lives equally long, also the order in
  // which they expire.
  std::deque<std::string> order_;
};

}  // namespace updater::server
