#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/update_server/request_log.h"
#include "tools/update_server/session_store.h"

namespace updater::server {

// The sessions in the memory of this process: nothing to set up, and gone
// with the process. Only the newest `capacity` sessions are kept, so a stream
// of logins cannot grow it without bound, none outlives `lifetime`, and one
// client address holds at most `per_client` of them (its oldest goes first),
// so one client's flood cannot push out every other player's session.
class MemorySessionStore : public SessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit MemorySessionStore(std::size_t capacity = kDefaultCapacity,
                              std::chrono::seconds lifetime = std::chrono::hours(24),
                              Clock clock = &std::chrono::steady_clock::now,
                              std::size_t per_client = kDefaultPerClient, LogSink log = {});

  std::optional<SessionInfo> find(const std::string& sid) override;
  bool set_last_game(const std::string& sid, const std::string& game) override;
  void check() override {}
  // The sessions held now, expired ones not yet dropped included.
  std::size_t size() const;
  // Sessions dropped before their time: for the cap of one client or of all.
  std::uint64_t evictions() const { return evictions_.total(); }

 protected:
  std::string open(const std::string& lang, const std::string& client) override;

 private:
  struct Entry;
  using Sessions = std::unordered_map<std::string, Entry>;
  // A session in sessions_; unlike its iterators, stays valid on a rehash.
  using Session = Sessions::value_type*;
  // Oldest first; since every session lives equally long, also the order in
  // which they expire.
  using Order = std::list<Session>;
  struct Entry {
    SessionInfo info;
    std::chrono::steady_clock::time_point expires;
    std::string client;
    Order::iterator in_order;
  };

  // The live entry of `sid`, or nullptr; the caller holds the lock.
  Entry* live_entry(const std::string& sid);
  // Drops the session from every index; the caller holds the lock.
  void erase(Session session);
  // Makes room for one more session of `client`; the caller holds the lock.
  void make_room(const std::string& client, std::chrono::steady_clock::time_point now);

  std::size_t capacity_;
  std::chrono::seconds lifetime_;
  Clock clock_;
  std::size_t per_client_;
  EvictionLog evictions_;
  mutable std::mutex mutex_;
  Sessions sessions_;
  Order order_;
  // Each client's sessions, oldest first; never more than per_client_.
  std::unordered_map<std::string, std::vector<Session>> by_client_;
};

}  // namespace updater::server
