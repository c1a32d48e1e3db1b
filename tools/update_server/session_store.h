#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace updater::server {

// A new session id: 16 bytes from the cryptographic random source as 32
// lower-case hex digits. Throws std::runtime_error when the source fails.
std::string random_session_id();

// Whether `text` has the shape of an id that random_session_id() makes.
bool has_session_id_shape(const std::string& text);

struct SessionInfo {
  std::string lang;
  std::string last_game;  // the game of the last file-group query, empty before one
};

// The store could not be asked (down, slow, refusing); the message says why.
// The request that needed it answers "False".
class SessionStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the sessions handed out so far live, shared by the listener threads.
// Every call may throw SessionStoreError.
class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // Opens a session and returns its new id.
  virtual std::string issue(const std::string& lang) = 0;
  virtual std::optional<SessionInfo> find(const std::string& sid) = 0;
  // False when the session is unknown.
  virtual bool set_last_game(const std::string& sid, const std::string& game) = 0;
};

}  // namespace updater::server
