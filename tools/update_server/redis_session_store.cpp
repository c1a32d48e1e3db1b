#include "tools/update_server/redis_session_store.h"

#include <hiredis/hiredis.h>
#include <openssl/evp.h>

#include <array>
#include <utility>

namespace updater::server {
namespace {

using std::chrono::steady_clock;

constexpr std::string_view kKeyPrefix = "update_server:session:";

constexpr std::string_view kClientKeyPrefix = "update_server:client:";

// Opens the session only where no key of that name exists yet, and gives it
// its lifetime in the same step, so no session is ever left without one.
// Before, it drops the client's oldest sessions beyond the cap (ids whose
// time is over are only forgotten), in Redis's own clock, which every
// instance shares, in microseconds and never twice the same, so that the
// order of a client's sessions is the order they were opened. Returns how
// many live sessions it dropped, or -1 when the id is taken.
// KEYS: session, client set; ARGV: lang, lifetime (s), cap, session key prefix, id.
constexpr const char* kIssueScript =
    "if redis.call('EXISTS', KEYS[1]) == 1 then return -1 end "
    "local t = redis.call('TIME') "
    "local now = tonumber(t[1]) * 1000000 + tonumber(t[2]) "
    "local lifetime = tonumber(ARGV[2]) "
    "redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now - lifetime * 1000000) "
    "local newest = redis.call('ZRANGE', KEYS[2], -1, -1, 'WITHSCORES') "
    "if newest[2] and tonumber(newest[2]) >= now then now = tonumber(newest[2]) + 1 end "
    "local excess = redis.call('ZCARD', KEYS[2]) - tonumber(ARGV[3]) + 1 "
    "local evicted = 0 "
    "if excess > 0 then "
    "  for _, old in ipairs(redis.call('ZRANGE', KEYS[2], 0, excess - 1)) do "
    "    evicted = evicted + redis.call('DEL', ARGV[4] .. old) "
    "  end "
    "  redis.call('ZREMRANGEBYRANK', KEYS[2], 0, excess - 1) "
    "end "
    "redis.call('HSET', KEYS[1], 'lang', ARGV[1], 'last_game', '') "
    "redis.call('EXPIRE', KEYS[1], lifetime) "
    "redis.call('ZADD', KEYS[2], now, ARGV[5]) "
    "redis.call('EXPIRE', KEYS[2], lifetime) "
    "return evicted";

// Changes a session that still exists; never brings an expired one back.
constexpr const char* kSetLastGameScript =
    "if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end "
    "redis.call('HSET', KEYS[1], 'last_game', ARGV[1]) "
    "return 1";

std::chrono::milliseconds left_until(steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
}

std::string reply_text(const redisReply* reply) {
  return reply->type == REDIS_REPLY_STRING ? std::string(reply->str, reply->len) : std::string();
}

// The session an HMGET of "lang" and "last_game" found, if any.
std::optional<SessionInfo> session_of(const redisReply* reply) {
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 ||
      reply->element[0]->type != REDIS_REPLY_STRING) {
    return std::nullopt;
  }
  return SessionInfo{reply_text(reply->element[0]), reply_text(reply->element[1])};
}

bool is_one(const redisReply* reply) {
  return reply->type == REDIS_REPLY_INTEGER && reply->integer == 1;
}

// A script and the SHA-1 that Redis names it by once it has run it, so that
// later calls send the name instead of the script.
struct LuaScript {
  std::string_view text;
  std::string sha;
};

LuaScript lua_script(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("cannot take the SHA-1 of a Redis script");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sha;
  for (unsigned int i = 0; i < length; ++i) {
    sha += kHex[digest[i] >> 4];
    sha += kHex[digest[i] & 0x0F];
  }
  return {text, std::move(sha)};
}

const LuaScript& issue_script() {
  static const LuaScript script = lua_script(kIssueScript);
  return script;
}

const LuaScript& set_last_game_script() {
  static const LuaScript script = lua_script(kSetLastGameScript);
  return script;
}

// Runs `script` by its name, and by its text when Redis does not know it
// yet (after its start, or a SCRIPT FLUSH), which teaches it the name.
// `args`: the number of keys, the keys, the arguments.
void eval(RedisLoopConnection& connection, const LuaScript& script, std::vector<std::string> args,
          RedisLoopConnection::Callback done) {
  std::vector<std::string> by_name{"EVALSHA", script.sha};
  by_name.insert(by_name.end(), args.begin(), args.end());
  connection.command(by_name,
                     [&connection, &script, args = std::move(args), done = std::move(done)](
                         const redisReply* reply, const std::string& failure) {
                       if (reply != nullptr || failure.find(": NOSCRIPT") == std::string::npos) {
                         return done(reply, failure);
                       }
                       std::vector<std::string> by_text{"EVAL", std::string(script.text)};
                       by_text.insert(by_text.end(), args.begin(), args.end());
                       connection.command(by_text, done);
                     });
}

}  // namespace

RedisSessionStore::RedisSessionStore(RedisAddress address, std::chrono::seconds lifetime,
                                     std::chrono::milliseconds timeout, LogSink log,
                                     std::size_t per_client)
    : address_(std::move(address)),
      lifetime_(lifetime),
      timeout_(timeout),
      log_(log),
      per_client_(per_client == 0 ? 1 : per_client),
      evictions_(std::move(log)) {}

std::string RedisSessionStore::key(const std::string& sid) { return std::string(kKeyPrefix) + sid; }

std::string RedisSessionStore::client_key(const std::string& client) {
  return std::string(kClientKeyPrefix) + client;
}

std::vector<std::string> RedisSessionStore::issue_arguments(const std::string& sid,
                                                            const std::string& lang,
                                                            const std::string& client) const {
  return {"2",
          key(sid),
          client_key(client),
          lang,
          std::to_string(lifetime_.count()),
          std::to_string(per_client_),
          std::string(kKeyPrefix),
          sid};
}

std::optional<std::string> RedisSessionStore::issued(const redisReply* reply,
                                                     const std::string& sid,
                                                     const std::string& client) {
  if (reply->type != REDIS_REPLY_INTEGER || reply->integer < 0) return std::nullopt;
  evictions_.note(client, static_cast<std::uint64_t>(reply->integer),
                  std::to_string(per_client_) + " live sessions per client address");
  return sid;
}

// A new id meets an old one next to never; a Redis that refuses every id is
// broken, not unlucky.
std::string RedisSessionStore::no_session_opened() const {
  return "Redis at " + address_.shown() + " opened no session for three new ids";
}

std::string RedisSessionStore::open(const std::string& lang, const std::string& client) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string sid = random_session_id();
    std::vector<std::string> command{"EVAL", kIssueScript};
    for (std::string& arg : issue_arguments(sid, lang, client)) command.push_back(std::move(arg));
    const RedisReply reply = run(command);
    if (auto opened = issued(reply.get(), sid, client)) return *opened;
  }
  throw SessionStoreError(no_session_opened());
}

std::optional<SessionInfo> RedisSessionStore::find(const std::string& sid) {
  // No other text can name a session; Redis need not be asked.
  if (!has_session_id_shape(sid)) return std::nullopt;
  return session_of(run({"HMGET", key(sid), "lang", "last_game"}).get());
}

bool RedisSessionStore::set_last_game(const std::string& sid, const std::string& game) {
  if (!has_session_id_shape(sid)) return false;
  return is_one(run({"EVAL", kSetLastGameScript, "1", key(sid), game}).get());
}

void RedisSessionStore::check() { run({"PING"}); }

LoopHooks RedisSessionStore::loop_hooks() {
  LoopHooks hooks;
  hooks.started = [this](int loop, event_base* base) {
    if (loops_.size() <= static_cast<std::size_t>(loop)) loops_.resize(loop + 1);
    loops_[loop] = std::make_unique<RedisLoopConnection>(address_, base, timeout_);
  };
  // What still waits on the loop's connection fails as it goes.
  hooks.ending = [this](int loop) {
    if (static_cast<std::size_t>(loop) < loops_.size()) loops_[loop].reset();
  };
  return hooks;
}

RedisLoopConnection* RedisSessionStore::loop_connection(int loop) const {
  if (loop < 0 || static_cast<std::size_t>(loop) >= loops_.size()) return nullptr;
  return loops_[loop].get();
}

void RedisSessionStore::issue_async(const std::string& lang, const std::string& client, int loop,
                                    StoreCallback<std::string> done) {
  RedisLoopConnection* connection = loop_connection(loop);
  if (connection == nullptr) return SessionStore::issue_async(lang, client, loop, std::move(done));
  issue_attempt(*connection, lang, client, 0, std::move(done));
}

void RedisSessionStore::issue_attempt(RedisLoopConnection& connection, const std::string& lang,
                                      const std::string& client, int attempt,
                                      StoreCallback<std::string> done) {
  if (attempt == 3) return done({}, no_session_opened());
  std::string sid;
  try {
    sid = random_session_id();
  } catch (const std::exception& error) {
    return done({}, error.what());
  }
  eval(connection, issue_script(), issue_arguments(sid, lang, client),
       [this, &connection, lang, client, sid, attempt, done = std::move(done)](
           const redisReply* reply, const std::string& failure) {
         note_outcome(reply != nullptr);
         if (reply == nullptr) return done({}, failure);
         if (auto opened = issued(reply, sid, client)) return done(std::move(*opened), {});
         issue_attempt(connection, lang, client, attempt + 1, done);
       });
}

void RedisSessionStore::find_async(const std::string& sid, int loop,
                                   StoreCallback<std::optional<SessionInfo>> done) {
  RedisLoopConnection* connection = loop_connection(loop);
  if (connection == nullptr || !has_session_id_shape(sid))
    return SessionStore::find_async(sid, loop, std::move(done));
  connection->command(
      {"HMGET", key(sid), "lang", "last_game"},
      [this, done = std::move(done)](const redisReply* reply, const std::string& failure) {
        note_outcome(reply != nullptr);
        if (reply == nullptr) return done(std::nullopt, failure);
        done(session_of(reply), {});
      });
}

void RedisSessionStore::set_last_game_async(const std::string& sid, const std::string& game,
                                            int loop, StoreCallback<bool> done) {
  RedisLoopConnection* connection = loop_connection(loop);
  if (connection == nullptr || !has_session_id_shape(sid))
    return SessionStore::set_last_game_async(sid, game, loop, std::move(done));
  eval(*connection, set_last_game_script(), {"1", key(sid), game},
       [this, done = std::move(done)](const redisReply* reply, const std::string& failure) {
         note_outcome(reply != nullptr);
         if (reply == nullptr) return done(false, failure);
         done(is_one(reply), {});
       });
}

void RedisSessionStore::check_async(int loop, StoreCallback<bool> done) {
  RedisLoopConnection* connection = loop_connection(loop);
  if (connection == nullptr) return SessionStore::check_async(loop, std::move(done));
  connection->command({"PING"}, [this, done = std::move(done)](const redisReply* reply,
                                                               const std::string& failure) {
    note_outcome(reply != nullptr);
    done(reply != nullptr, failure);
  });
}

RedisReply RedisSessionStore::run(const std::vector<std::string>& args) {
  try {
    RedisReply reply = run_with_retry(args, steady_clock::now() + timeout_);
    note_outcome(true);
    return reply;
  } catch (const RedisTimeout&) {
    note_outcome(false);
    // Named by the setting: the connection saw only what was left of it.
    throw RedisTimeout("Redis at " + address_.shown() + " did not answer within " +
                       std::to_string(timeout_.count()) + " ms");
  } catch (const SessionStoreError&) {
    note_outcome(false);
    throw;
  }
}

RedisReply RedisSessionStore::run_with_retry(const std::vector<std::string>& args,
                                             steady_clock::time_point deadline) {
  bool reused = false;
  try {
    return run_once(args, deadline, reused);
  } catch (const RedisTimeout&) {
    throw;
  } catch (const SessionStoreError&) {
    if (!reused) throw;
  }
  // A kept connection may have been closed by a Redis that restarted since,
  // and then so were all the others kept: one fresh connection decides.
  {
    const std::lock_guard lock(mutex_);
    idle_.clear();
  }
  return run_once(args, deadline, reused);
}

RedisReply RedisSessionStore::run_once(const std::vector<std::string>& args,
                                       steady_clock::time_point deadline, bool& reused) {
  std::unique_ptr<RedisConnection> connection = take(deadline, reused);
  try {
    RedisReply reply = connection->command(args, left_until(deadline));
    give_back(std::move(connection));
    return reply;
  } catch (const SessionStoreError&) {
    if (!connection->broken()) give_back(std::move(connection));
    throw;
  }
}

std::unique_ptr<RedisConnection> RedisSessionStore::take(steady_clock::time_point deadline,
                                                         bool& reused) {
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<RedisConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      reused = true;
      return connection;
    }
  }
  reused = false;
  return std::make_unique<RedisConnection>(address_, left_until(deadline));
}

void RedisSessionStore::give_back(std::unique_ptr<RedisConnection> connection) {
  const std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

void RedisSessionStore::note_outcome(bool answered) {
  const bool was_failing = failing_.exchange(!answered);
  if (answered && was_failing && log_) {
    log_(format_event_log("sessions: Redis at " + address_.shown() + " answers again"));
  }
}

}  // namespace updater::server
