#include "tools/update_server/memory_session_store.h"

#include <utility>

namespace updater::server {

MemorySessionStore::MemorySessionStore(std::size_t capacity, std::chrono::seconds lifetime,
                                       Clock clock)
    : capacity_(capacity == 0 ? 1 : capacity), lifetime_(lifetime), clock_(std::move(clock)) {}

std::string MemorySessionStore::issue(const std::string& lang) {
  std::string sid = random_session_id();
  const auto now = clock_();
  const std::lock_guard lock(mutex_);
  while (sessions_.contains(sid)) sid = random_session_id();
  while (!order_.empty() &&
         (order_.size() >= capacity_ || sessions_.at(order_.front()).expires <= now)) {
    sessions_.erase(order_.front());
    order_.pop_front();
  }
  sessions_.emplace(sid, Entry{SessionInfo{lang, {}}, now + lifetime_});
  order_.push_back(sid);
  return sid;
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
