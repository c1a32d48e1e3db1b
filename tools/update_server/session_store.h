#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace updater::server {

// A new session id: 16 bytes from the cryptographic random source as 32
// lower-case hex digits. Throws std::runtime_error when the source fails.
std::string random_session_id();

struct SessionInfo {
  std::string lang;
  std::string last_game;  // the game of the last file-group query, empty before one
};

// The sessions handed out so far, shared by the listener threads. Only the
// newest `capacity` sessions are kept, so a stream of logins cannot grow it
// without bound.
class SessionStore {
 public:
  static constexpr std::size_t kDefaultCapacity = 10000;

  explicit SessionStore(std::size_t capacity = kDefaultCapacity);

  std::string issue(std::string lang);
  std::optional<SessionInfo> find(const std::string& sid) const;
  // False when the session is unknown.
  bool set_last_game(const std::string& sid, std::string game);
  std::size_t size() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SessionInfo> sessions_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace updater::server
