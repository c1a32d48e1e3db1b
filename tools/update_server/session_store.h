#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/update_server/http_exchange.h"
#include "tools/update_server/request_log.h"

namespace updater::server {

// A new session id: 16 bytes from the cryptographic random source as 32
// lower-case hex digits. Throws std::runtime_error when the source fails.
std::string random_session_id();

// Whether `text` has the shape of an id that random_session_id() makes.
bool has_session_id_shape(const std::string& text);

// Whether `lang` can be a language tag: 1 to kMaxLanguageTag ASCII letters,
// digits and '-'. Anything else is refused before a session is opened, so a
// client cannot make the server keep kilobytes per session.
inline constexpr std::size_t kMaxLanguageTag = 35;
bool is_language_tag(std::string_view lang);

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

// Counts the sessions a store dropped before their time to make room, and
// says so in the log: the first eviction at once, later ones summed up in
// at most one line per `interval` (a flood would otherwise flood the log
// too); what is left unsaid when it goes is said then.
class EvictionLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit EvictionLog(LogSink log = {}, std::chrono::seconds interval = std::chrono::seconds(10),
                       Clock clock = &std::chrono::steady_clock::now);
  ~EvictionLog();
  EvictionLog(const EvictionLog&) = delete;
  EvictionLog& operator=(const EvictionLog&) = delete;

  // `count` sessions of `client` were dropped; `why` says what was full.
  void note(std::string_view client, std::uint64_t count, std::string_view why);
  // Every eviction so far.
  std::uint64_t total() const;

 private:
  void write(std::string_view client, std::string_view why);

  LogSink log_;
  std::chrono::seconds interval_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::uint64_t unsaid_ = 0;
  std::string last_client_;
  std::string last_why_;
  std::optional<std::chrono::steady_clock::time_point> last_line_;
};

// Where an asynchronous store call's outcome goes: `failure` is empty when
// the store answered, and otherwise says why it did not (`value` is empty).
template <typename T>
using StoreCallback = std::function<void(T value, const std::string& failure)>;

// Where the sessions handed out so far live, shared by the listener threads.
// Every call may throw SessionStoreError.
class SessionStore {
 public:
  // Live sessions one client address may hold; its oldest goes for a new one.
  static constexpr std::size_t kDefaultPerClient = 64;

  virtual ~SessionStore() = default;

  // Opens a session for `client` (the player's address; empty when unknown,
  // which counts as one address) and returns its new id.
  std::string issue(const std::string& lang, const std::string& client = {}) {
    return open(lang, client);
  }
  virtual std::optional<SessionInfo> find(const std::string& sid) = 0;
  // False when the session is unknown.
  virtual bool set_last_game(const std::string& sid, const std::string& game) = 0;
  // Throws SessionStoreError when the store does not answer now.
  virtual void check() = 0;

  // The same calls for a handler on event loop `loop` (Reply::loop()), which
  // must not wait: `done` runs on that loop, at once or when the store has
  // answered. These answer at once through the calls above; a store that
  // waits on the network keeps connections of each loop through loop_hooks().
  virtual void issue_async(const std::string& lang, const std::string& client, int loop,
                           StoreCallback<std::string> done);
  virtual void find_async(const std::string& sid, int loop,
                          StoreCallback<std::optional<SessionInfo>> done);
  virtual void set_last_game_async(const std::string& sid, const std::string& game, int loop,
                                   StoreCallback<bool> done);
  virtual void check_async(int loop, StoreCallback<bool> done);
  virtual LoopHooks loop_hooks() { return {}; }

 protected:
  virtual std::string open(const std::string& lang, const std::string& client) = 0;
};

}  // namespace updater::server
