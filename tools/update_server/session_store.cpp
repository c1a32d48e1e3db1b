#include "tools/update_server/session_store.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace updater::server {

std::string random_session_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source gave no bytes for a session id");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

SessionStore::SessionStore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::string SessionStore::issue(std::string lang) {
  std::string sid = random_session_id();
  const std::lock_guard lock(mutex_);
  while (sessions_.contains(sid)) sid = random_session_id();
  while (order_.size() >= capacity_) {
    sessions_.erase(order_.front());
    order_.pop_front();
  }
  sessions_.emplace(sid, SessionInfo{std::move(lang), {}});
  order_.push_back(sid);
  return sid;
}

std::optional<SessionInfo> SessionStore::find(const std::string& sid) const {
  const std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

bool SessionStore::set_last_game(const std::string& sid, std::string game) {
  const std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  if (it == sessions_.end()) return false;
  it->second.last_game = std::move(game);
  return true;
}

std::size_t SessionStore::size() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace updater::server
