#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct event_base;

namespace updater::server {

// A request as the handlers see it, whatever engine read it off the wire.
struct Request {
  std::string method;         // "GET", "HEAD", ...
  std::string path;           // percent-decoded, without the query
  std::string remote_addr;    // the peer's address as text
  std::string forwarded_for;  // the X-Forwarded-For header; "" when none came
  // The query's parameters, decoded ("+" is a space), sorted by name; a name
  // given twice keeps both values in the order they came.
  std::multimap<std::string, std::string> params;

  // The first value of `name`, or "" when it is not there.
  std::string param(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
  }
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
};

// What a handler answers. The engine adds the framing headers; a HEAD gets
// the same headers as the GET would, without the body.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type;  // empty: no Content-Type header
};

// Where a handler's answer goes: its request's connection, which sends it
// once. The engine makes one per request.
class ReplyTarget {
 public:
  virtual ~ReplyTarget() = default;
  // Sends `answer`; a second answer to the same request, or one whose client
  // has gone meanwhile, is dropped.
  virtual void send(Answer answer) = 0;
};

// A handler's way to answer, now or later. It may be copied and kept, and
// called on the thread of the event loop that called the handler, after
// whatever the answer waited for (a session store) is done. While it waits,
// its connection reads no further request. The request it came with lives
// only until the answer goes: a handler that answers later keeps a copy of
// what it needs.
class Reply {
 public:
  Reply(std::shared_ptr<ReplyTarget> target, int loop) : target_(std::move(target)), loop_(loop) {}

  void operator()(Answer answer) const { target_->send(std::move(answer)); }
  // The event loop the handler runs on, from 0: a handler that waits on a
  // connection of that loop's own (to Redis) finds it by this number.
  int loop() const { return loop_; }

 private:
  std::shared_ptr<ReplyTarget> target_;
  int loop_ = 0;
};

// What lives on each event loop beside its connections, such as a connection
// to Redis of that loop's own, which handlers find by Reply::loop().
struct LoopHooks {
  // For each loop, before it runs: on the thread that calls start().
  std::function<void(int loop, event_base* base)> started;
  // For each loop, once it has stopped and its connections are closed, before
  // its event_base goes: on the thread that calls stop().
  std::function<void(int loop)> ending;
};

// How an answer goes out on its connection.
struct AnswerFraming {
  bool head = false;            // HEAD: the headers only
  bool close = false;           // "Connection: close"; otherwise `keep_alive` is sent
  std::string_view keep_alive;  // e.g. "timeout=1, max=1000"
};

// The answer's bytes on the wire: the status line, the headers in name
// order, the body.
std::string format_answer(const Answer& answer, const AnswerFraming& framing);

// The bytes of a refusal with no body, which always closes the connection.
std::string format_refusal(int status);

// "Not Found" for 404 and so on; "Unknown" for a status it does not name.
std::string_view status_text(int status);

}  // namespace updater::server
