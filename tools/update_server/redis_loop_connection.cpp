#include "tools/update_server/redis_loop_connection.h"

#include <event2/event.h>
#include <hiredis/adapters/libevent.h>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <utility>

namespace updater::server {
namespace {

using std::chrono::steady_clock;

timeval to_timeval(steady_clock::duration duration) {
  const auto micros = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  return timeval{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

}  // namespace

// One hiredis connection. It ends when it fails, times out or is dropped;
// then `context` is nullptr, its hiredis context no longer points back at
// it, and it goes once the commands sent on it have all been answered.
struct RedisLoopConnection::Link {
  RedisLoopConnection* owner = nullptr;
  redisAsyncContext* context = nullptr;
  bool connected = false;
  std::string failure;      // why it ended
  std::size_t waiting = 0;  // commands sent on it and not answered yet
};

struct RedisLoopConnection::Pending {
  Link* link = nullptr;
  Callback done;
  std::string command;  // its name, for the message of an error reply
  steady_clock::time_point deadline;
  std::list<Pending>::iterator self;
};

RedisLoopConnection::RedisLoopConnection(RedisAddress address, event_base* base,
                                         std::chrono::milliseconds timeout)
    : address_(std::move(address)),
      shown_(address_.shown()),
      base_(base),
      timeout_(timeout),
      timer_(evtimer_new(base, &RedisLoopConnection::on_timer, this)) {
  if (timer_ == nullptr) throw SessionStoreError("out of memory for a Redis connection's timer");
}

RedisLoopConnection::~RedisLoopConnection() {
  stopping_ = true;
  for (const auto& each : links_) {
    if (each->context != nullptr) drop(each.get(), "the server is stopping");
  }
  links_.clear();
  event_free(timer_);
}

void RedisLoopConnection::command(const std::vector<std::string>& args, Callback done) {
  if (stopping_) return done(nullptr, "the server is stopping");
  forget_ended_links();
  Link* link = current_ != nullptr ? current_ : connect();
  if (link->context == nullptr) return done(nullptr, link->failure);
  const auto entry = in_flight_.emplace(in_flight_.end());
  entry->link = link;
  entry->done = std::move(done);
  entry->command = args.front();
  entry->deadline = steady_clock::now() + timeout_;
  entry->self = entry;
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (const std::string& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  if (redisAsyncCommandArgv(link->context, &RedisLoopConnection::on_reply, &*entry,
                            static_cast<int>(argv.size()), argv.data(),
                            lengths.data()) != REDIS_OK) {
    Callback failed = std::move(entry->done);
    in_flight_.erase(entry);
    return failed(nullptr, "Redis at " + shown_ + " took no command: " + link->context->errstr);
  }
  ++link->waiting;
  if (in_flight_.size() == 1) arm_timer();
}

RedisLoopConnection::Link* RedisLoopConnection::connect() {
  links_.push_back(std::make_unique<Link>());
  Link* link = links_.back().get();
  link->owner = this;
  redisAsyncContext* context = redisAsyncConnect(address_.host.c_str(), address_.port);
  if (context == nullptr) {
    link->failure = "out of memory for a Redis connection";
    return link;
  }
  if (context->err != 0 || redisLibeventAttach(context, base_) != REDIS_OK) {
    link->failure = "cannot connect to Redis at " + shown_ + ": " +
                    (context->err != 0 ? context->errstr : "no event for its socket");
    redisAsyncFree(context);
    return link;
  }
  context->data = link;
  redisAsyncSetConnectCallback(context, &RedisLoopConnection::on_connect);
  redisAsyncSetDisconnectCallback(context, &RedisLoopConnection::on_disconnect);
  link->context = context;
  current_ = link;
  if (address_.database != 0) {
    // Queued first, so every later command runs in that database; if it is
    // refused, so is the connection.
    command({"SELECT", std::to_string(address_.database)},
            [this, link](const redisReply* reply, const std::string& failure) {
              if (reply == nullptr && link->context != nullptr) drop(link, failure);
            });
  }
  return link;
}

// Ends `link` and has hiredis let it go; its commands fail with `failure`.
void RedisLoopConnection::drop(Link* link, const std::string& failure) {
  redisAsyncContext* context = link->context;
  link->failure = failure;
  link->context = nullptr;
  if (current_ == link) current_ = nullptr;
  context->data = nullptr;
  // Within one of its own callbacks hiredis frees it once that returns.
  redisAsyncFree(context);
}

void RedisLoopConnection::forget_ended_links() {
  links_.remove_if([](const std::unique_ptr<Link>& link) {
    return link->context == nullptr && link->waiting == 0;
  });
}

void RedisLoopConnection::arm_timer() {
  if (in_flight_.empty()) {
    evtimer_del(timer_);
    return;
  }
  const timeval wait = to_timeval(in_flight_.front().deadline - steady_clock::now());
  evtimer_add(timer_, &wait);
}

std::string RedisLoopConnection::failure_of(const Link& link) const {
  const redisAsyncContext* context = link.context;
  if (!link.connected) return "cannot connect to Redis at " + shown_ + ": " + context->errstr;
  if (context->err == REDIS_ERR_EOF) return "Redis at " + shown_ + " closed the connection";
  return "the connection to Redis at " + shown_ + " failed: " + context->errstr;
}

void RedisLoopConnection::on_connect(const redisAsyncContext* context, int status) {
  auto* link = static_cast<Link*>(context->data);
  if (link == nullptr) return;
  if (status == REDIS_OK) {
    link->connected = true;
    return;
  }
  // hiredis lets the context go after this and fails its commands.
  RedisLoopConnection& self = *link->owner;
  link->failure = self.failure_of(*link);
  link->context = nullptr;
  if (self.current_ == link) self.current_ = nullptr;
  const_cast<redisAsyncContext*>(context)->data = nullptr;
}

void RedisLoopConnection::on_disconnect(const redisAsyncContext* context, int) {
  auto* link = static_cast<Link*>(context->data);
  if (link == nullptr) return;
  RedisLoopConnection& self = *link->owner;
  link->failure = self.failure_of(*link);
  link->context = nullptr;
  if (self.current_ == link) self.current_ = nullptr;
  const_cast<redisAsyncContext*>(context)->data = nullptr;
}

void RedisLoopConnection::on_reply(redisAsyncContext* context, void* raw, void* pending_raw) {
  Pending& pending = *static_cast<Pending*>(pending_raw);
  Link* link = pending.link;
  RedisLoopConnection& self = *link->owner;
  const auto* reply = static_cast<const redisReply*>(raw);
  std::string failure;
  if (reply == nullptr) {
    // hiredis is letting the connection go: it failed, or we dropped it.
    if (link->context != nullptr) {
      link->failure = self.failure_of(*link);
      link->context = nullptr;
      if (self.current_ == link) self.current_ = nullptr;
      context->data = nullptr;
    }
    failure = link->failure;
  } else {
    link->connected = true;
    if (reply->type == REDIS_REPLY_ERROR) {
      failure = "Redis at " + self.shown_ + " refused " + pending.command + ": " +
                std::string(reply->str, reply->len);
    }
  }
  const Callback done = std::move(pending.done);
  --link->waiting;
  self.in_flight_.erase(pending.self);
  if (self.in_flight_.empty()) evtimer_del(self.timer_);
  try {
    done(failure.empty() ? reply : nullptr, failure);
  } catch (...) {
    // Nothing may unwind through hiredis; each caller answers its own failures.
  }
}

// The oldest command waited too long: its connection is dropped, and with
// it every command sent on it.
void RedisLoopConnection::on_timer(int, short, void* raw) {
  RedisLoopConnection& self = *static_cast<RedisLoopConnection*>(raw);
  const auto now = steady_clock::now();
  while (!self.in_flight_.empty() && self.in_flight_.front().deadline <= now) {
    Link* link = self.in_flight_.front().link;
    if (link->context == nullptr) break;  // hiredis is already letting it go
    self.drop(link, "Redis at " + self.shown_ + " did not answer within " +
                        std::to_string(self.timeout_.count()) + " ms");
  }
  self.arm_timer();
  self.forget_ended_links();
}

}  // namespace updater::server
