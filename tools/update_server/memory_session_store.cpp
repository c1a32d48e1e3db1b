/*
 * Keeps sessions in three indexes under mutex_: sessions_ by id, order_ by creation (also expiry
 * order), and by_client_ per address, oldest first. open() calls make_room before inserting, and
 * erase() removes a session from all three, so they hold the same sessions. Lookups treat an
 * expired entry as absent; only make_room drops them.
 */
#include "tools/update_server/memory_session_store.h"

#include <algorithm>
#include <utility>

namespace updater::server {

MemorySessionStore::MemorySessionStore(std::size_t capacity, std::chrono::seconds lifetime,
                                       Clock clock, std::size_t per_client, LogSink log)
    : capacity_(capacity == 0 ? 1 : capacity),
      lifetime_(lifetime),
      clock_(clock),
      per_client_(per_client == 0 ? 1 : per_client),
      evictions_(std::move(log), std::chrono::seconds(10), clock) {}

std::string MemorySessionStore::open(const std::string& lang, const std::string& client) {
  std::string sid = random_session_id();
  const auto now = clock_();
  const std::lock_guard lock(mutex_);
  while (sessions_.contains(sid)) sid = random_session_id();
  make_room(client, now);
  const Session session =
      &*sessions_.emplace(sid, Entry{SessionInfo{lang, {}}, now + lifetime_, client, {}}).first;
  session->second.in_order = order_.insert(order_.end(), session);
  by_client_[client].push_back(session);
  return sid;
}

void MemorySessionStore::make_room(const std::string& client,
                                   std::chrono::steady_clock::time_point now) {
  while (!order_.empty() && order_.front()->second.expires <= now) erase(order_.front());
  std::uint64_t dropped = 0;
  // The client's oldest go until it holds per_client_ - 1; with a limit of 3 and 3 held, one goes
  // and the new one makes 3. It is looked up again because erase removes an emptied list.
  for (auto own = by_client_.find(client);
       own != by_client_.end() && own->second.size() >= per_client_;
       own = by_client_.find(client)) {
    erase(own->second.front());  // drops the client's list when it empties
    ++dropped;
  }
  if (dropped > 0) {
    evictions_.note(client, dropped,
                    std::to_string(per_client_) + " live sessions per client address");
  }
  if (sessions_.size() >= capacity_) {
    // Copied because erase frees the entry holding it.
    const std::string oldest_client = order_.front()->second.client;
    erase(order_.front());
    evictions_.note(oldest_client, 1, std::to_string(capacity_) + " sessions in all");
  }
}

void MemorySessionStore::erase(Session session) {
  const auto own = by_client_.find(session->second.client);
  if (own != by_client_.end()) {
    auto& list = own->second;
    list.erase(std::find(list.begin(), list.end(), session));
    if (list.empty()) by_client_.erase(own);
  }
  order_.erase(session->second.in_order);
  // Erased last, since `session` points into this map.
  sessions_.erase(sessions_.find(session->first));
}

MemorySessionStore::Entry* MemorySessionStore::live_entry(const std::string& sid) {
  const auto it = sessions_.find(sid);
  if (it == sessions_.end() || it->second.expires <= clock_()) return nullptr;
  return &it->second;
}

std::optional<SessionInfo> MemorySessionStore::find(const std::string& sid) {
  const std::lock_guard lock(mutex_);
  const Entry* entry = live_entry(sid);
  if (entry == nullptr) return std::nullopt;
  return entry->info;
}

bool MemorySessionStore::set_last_game(const std::string& sid, const std::string& game) {
  const std::lock_guard lock(mutex_);
  Entry* entry = live_entry(sid);
  if (entry == nullptr) return false;
  entry->info.last_game = game;
  return true;
}

std::size_t MemorySessionStore::size() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace updater::server
