#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/update_server/redis_connection.h"
#include "tools/update_server/redis_loop_connection.h"
#include "tools/update_server/request_log.h"
#include "tools/update_server/session_store.h"

namespace updater::server {

// The sessions in Redis, one hash per session ("lang", "last_game") that
// Redis drops after `lifetime`; so several server instances share them, and
// a restart of the server loses none. Each client address has a sorted set
// of its session ids by age, living as long as its newest session, so that
// it holds at most `per_client` live sessions (the oldest goes first). Each
// call waits at most `timeout` for Redis in all, then throws
// SessionStoreError (or, asynchronously, gives its failure).
//
// The synchronous calls share a pool of blocking connections. The
// asynchronous ones use one connection of each event loop's own, which
// loop_hooks() makes and ends; on a loop without one they answer at once
// through the synchronous calls.
class RedisSessionStore : public SessionStore {
 public:
  RedisSessionStore(RedisAddress address, std::chrono::seconds lifetime,
                    std::chrono::milliseconds timeout, LogSink log = {},
                    std::size_t per_client = kDefaultPerClient);

  std::optional<SessionInfo> find(const std::string& sid) override;
  bool set_last_game(const std::string& sid, const std::string& game) override;
  void check() override;
  void issue_async(const std::string& lang, const std::string& client, int loop,
                   StoreCallback<std::string> done) override;
  void find_async(const std::string& sid, int loop,
                  StoreCallback<std::optional<SessionInfo>> done) override;
  void set_last_game_async(const std::string& sid, const std::string& game, int loop,
                           StoreCallback<bool> done) override;
  void check_async(int loop, StoreCallback<bool> done) override;
  LoopHooks loop_hooks() override;
  // Sessions dropped before their time for the cap of their client.
  std::uint64_t evictions() const { return evictions_.total(); }

  // The key of a session's hash.
  static std::string key(const std::string& sid);
  // The key of a client address's sorted set of session ids.
  static std::string client_key(const std::string& client);

 protected:
  std::string open(const std::string& lang, const std::string& client) override;

 private:
  RedisReply run(const std::vector<std::string>& args);
  RedisReply run_with_retry(const std::vector<std::string>& args,
                            std::chrono::steady_clock::time_point deadline);
  RedisReply run_once(const std::vector<std::string>& args,
                      std::chrono::steady_clock::time_point deadline, bool& reused);
  std::unique_ptr<RedisConnection> take(std::chrono::steady_clock::time_point deadline,
                                        bool& reused);
  void give_back(std::unique_ptr<RedisConnection> connection);
  void note_outcome(bool answered);
  // The keys and arguments of the script that opens a session `sid` for `client`.
  std::vector<std::string> issue_arguments(const std::string& sid, const std::string& lang,
                                           const std::string& client) const;
  // The session's id when the issue script opened it; nothing when the id was taken.
  std::optional<std::string> issued(const redisReply* reply, const std::string& sid,
                                    const std::string& client);
  void issue_attempt(RedisLoopConnection& connection, const std::string& lang,
                     const std::string& client, int attempt, StoreCallback<std::string> done);
  RedisLoopConnection* loop_connection(int loop) const;
  std::string no_session_opened() const;

  RedisAddress address_;
  std::chrono::seconds lifetime_;
  std::chrono::milliseconds timeout_;
  LogSink log_;
  std::size_t per_client_;
  EvictionLog evictions_;
  std::mutex mutex_;
  // Idle connections; at most one per listener thread is ever out at a time.
  std::vector<std::unique_ptr<RedisConnection>> idle_;
  std::atomic<bool> failing_{false};
  // One for each event loop, from loop_hooks(); each used on its loop only.
  std::vector<std::unique_ptr<RedisLoopConnection>> loops_;
};

}  // namespace updater::server
