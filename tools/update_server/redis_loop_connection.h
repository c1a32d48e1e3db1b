#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "tools/update_server/redis_connection.h"

struct event;
struct event_base;
struct redisAsyncContext;
struct redisReply;

namespace updater::server {

// A connection to Redis on one event loop, used on that loop's thread only.
// Commands go out as they come, without waiting for the replies before them,
// and each reply comes back to its own caller. A command that gets no reply
// within the time allowed fails, and so does every other still waiting on
// that connection, which is dropped: a late reply could not be told from the
// next one. After a lost or dropped connection the next command connects
// again.
class RedisLoopConnection {
 public:
  // `reply` is Redis's answer (never an error reply), valid during the call
  // only; nullptr when there is none, and then `failure` says why.
  using Callback = std::function<void(const redisReply* reply, const std::string& failure)>;

  RedisLoopConnection(RedisAddress address, event_base* base, std::chrono::milliseconds timeout);
  // Every command still waiting fails ("the server is stopping").
  ~RedisLoopConnection();
  RedisLoopConnection(const RedisLoopConnection&) = delete;
  RedisLoopConnection& operator=(const RedisLoopConnection&) = delete;

  // Sends `args`. `done` runs once on the loop's thread: when the reply
  // comes, when the time runs out or the connection fails, or before this
  // returns when the command cannot even be sent.
  void command(const std::vector<std::string>& args, Callback done);

 private:
  struct Link;
  struct Pending;

  Link* link();
  Link* connect();
  void drop(Link* link, const std::string& failure);
  void forget_ended_links();
  void arm_timer();
  std::string failure_of(const Link& link) const;

  static void on_connect(const redisAsyncContext* context, int status);
  static void on_disconnect(const redisAsyncContext* context, int status);
  static void on_reply(redisAsyncContext* context, void* reply, void* pending);
  static void on_timer(int, short, void* self);

  RedisAddress address_;
  std::string shown_;
  event_base* base_;
  std::chrono::milliseconds timeout_;
  event* timer_ = nullptr;
  // The connection in use, and those still ending; a Link outlives its
  // hiredis context until its last command has been answered.
  std::list<std::unique_ptr<Link>> links_;
  Link* current_ = nullptr;
  bool stopping_ = false;
  // Commands awaiting their reply, oldest first.
  std::list<Pending> in_flight_;
};

}  // namespace updater::server
