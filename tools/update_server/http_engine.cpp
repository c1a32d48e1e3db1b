#include "tools/update_server/http_engine.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/intrusive/list.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace updater::server {
namespace {

// Answers queued beyond this stop the reading of pipelined requests until
// the client has taken them.
constexpr std::size_t kMaxQueuedOutput = 256 * 1024;
// After a refusal the server stops sending and drops what still comes for
// this long, so that its answer is not lost to a reset.
constexpr std::chrono::milliseconds kLinger{2000};

timeval to_timeval(std::chrono::milliseconds duration) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(duration.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
  return tv;
}

std::string peer_text(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = {};
  const void* raw =
      address->sa_family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (::inet_ntop(address->sa_family, raw, host, sizeof host) == nullptr) return "-";
  return host;
}

std::string keep_alive_text(const ConnectionLimits& limits) {
  const auto seconds = std::max<long long>(1, (limits.idle_timeout.count() + 999) / 1000);
  return "timeout=" + std::to_string(seconds) +
         ", max=" + std::to_string(limits.max_requests_per_connection);
}

std::string milliseconds_text(std::chrono::milliseconds duration) {
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

struct HttpEngine::Shared {
  std::vector<EngineListener> listeners;
  ConnectionLimits limits;
  LogSink log;
  std::string keep_alive;
  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopping{false};
  std::function<void()> on_unexpected_end;
  LoopHooks hooks;

  void write_log(const std::string& line) const {
    if (log) log(line);
  }
};

class EngineConnection;

// A connection's place in its loop's list of open connections.
using ConnectionLink =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;

struct HttpEngine::Loop {
  Shared* shared = nullptr;
  int index = 0;  // what Reply::loop() says
  event_base* base = nullptr;
  std::vector<evconnlistener*> listeners;
  boost::intrusive::list<ConnectionLink, boost::intrusive::constant_time_size<false>> connections;
  // Each time-out is one of libevent's common time-outs: one queue per
  // length, so arming a timer costs the same with 10 or 10,000 connections.
  const timeval* header_timeout = nullptr;
  const timeval* idle_timeout = nullptr;
  const timeval* handshake_timeout = nullptr;
  const timeval* linger = nullptr;
  event* resume_accepting = nullptr;
  std::thread thread;
};

struct HttpEngine::AcceptContext {
  Loop* loop;
  const EngineListener* listener;
};

using Loop = HttpEngine::Loop;
using AcceptContext = HttpEngine::AcceptContext;

// One client's connection, from accept (or TLS handshake) to close. It
// lives on its loop's thread only, and deletes itself when it closes.
class EngineConnection : public ConnectionLink {
 public:
  EngineConnection(Loop& loop, const EngineListener& listener, bufferevent* channel,
                   std::string peer)
      : loop_(loop), listener_(listener), channel_(channel), peer_(std::move(peer)) {
    loop_.connections.push_back(*this);
    timer_ = evtimer_new(loop_.base, &EngineConnection::on_timer, this);
    bufferevent_setcb(channel_, &EngineConnection::on_read, &EngineConnection::on_write,
                      &EngineConnection::on_event, this);
  }
  ~EngineConnection() {
    if (reply_) reply_->connection = nullptr;  // an answer still to come is dropped
    event_free(timer_);
    bufferevent_free(channel_);
    --loop_.shared->open;
  }
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  // Over TLS the handshake comes first. On plain TCP the request has mostly
  // arrived by the time the connection is accepted: it is read and answered
  // at once, and a connection that then closes never enters the event loop.
  void begin() {
    if (listener_.tls != nullptr) {
      bufferevent_enable(channel_, EV_READ | EV_WRITE);
      writing_ = true;
      state_ = State::kHandshake;
      evtimer_add(timer_, loop_.handshake_timeout);
      return;
    }
    wait_for_head();
    read_at_once();
    if (!paused_ && !closing_unread()) bufferevent_enable(channel_, EV_READ);
  }

 private:
  // kWaiting: a handler has the request and has not answered yet.
  enum class State { kHandshake, kHead, kWaiting, kIdle, kClosing, kLingering };

  // The answer of the request in hand, sent once; nothing once the
  // connection is gone.
  struct PendingReply : ReplyTarget {
    explicit PendingReply(EngineConnection* owner) : connection(owner) {}
    void send(Answer answer) override {
      if (sent || connection == nullptr) return;
      sent = true;
      connection->finish(answer, !connection->in_handler_);
    }
    EngineConnection* connection;
    bool sent = false;
  };

  const ConnectionLimits& limits() const { return loop_.shared->limits; }

  void wait_for_head() {
    state_ = State::kHead;
    evtimer_add(timer_, loop_.header_timeout);
  }

  static void on_read(bufferevent*, void* self) {
    static_cast<EngineConnection*>(self)->read_input();
  }
  static void on_write(bufferevent*, void* self) {
    static_cast<EngineConnection*>(self)->output_sent();
  }
  static void on_event(bufferevent*, short events, void* self) {
    auto* connection = static_cast<EngineConnection*>(self);
    if ((events & BEV_EVENT_CONNECTED) != 0) return connection->wait_for_head();
    delete connection;  // the end of the stream or an error; a failed handshake is logged
  }
  static void on_timer(evutil_socket_t, short, void* self) {
    static_cast<EngineConnection*>(self)->time_out();
  }

  void time_out() {
    switch (state_) {
      case State::kHandshake:
        loop_.shared->write_log(format_connection_log(
            peer_, "refused: no TLS handshake within " +
                       milliseconds_text(limits().handshake_timeout) + "; closed"));
        delete this;
        return;
      case State::kHead:
        return refuse(408,
                      "no whole header block within " + milliseconds_text(limits().header_timeout));
      case State::kWaiting:
        return;
      case State::kClosing:
        if (evbuffer_get_length(output()) == 0) return linger();
        delete this;  // a client that never read its answer
        return;
      case State::kIdle:
      case State::kLingering:
        delete this;
        return;
    }
  }

  evbuffer* input() const { return bufferevent_get_input(channel_); }
  evbuffer* output() const { return bufferevent_get_output(channel_); }

  // Reads what the socket holds without waiting, as read_input() would; a
  // larger head than fits here comes through the channel.
  void read_at_once() {
    std::array<char, 16 * 1024> chunk;
    const std::size_t take = std::min(chunk.size(), room_in_head());
    const ssize_t got = ::recv(bufferevent_getfd(channel_), chunk.data(), take, 0);
    if (got <= 0) return;  // nothing yet, or an end the channel reports
    in_.append(chunk.data(), static_cast<std::size_t>(got));
    process();
  }

  // Bytes that in_ may still take: never more than the largest header block
  // the limits let through, plus one byte to see that it is too large.
  std::size_t room_in_head() const {
    const RequestLimits& request = limits().request;
    const std::size_t cap = request.request_line + request.header_block + request.header_line + 4;
    return cap - std::min(cap, in_.size());
  }

  // Closing with nothing left to send: what the client still sends is not read.
  bool closing_unread() const {
    return state_ == State::kClosing && evbuffer_get_length(output()) == 0;
  }

  void read_input() {
    if (state_ == State::kClosing || state_ == State::kLingering) {
      evbuffer_drain(input(), evbuffer_get_length(input()));
      return;
    }
    if (body_to_drop_ > 0) {
      const std::size_t dropped = std::min(body_to_drop_, evbuffer_get_length(input()));
      evbuffer_drain(input(), dropped);
      body_to_drop_ -= dropped;
      if (body_to_drop_ > 0) return;
    }
    const std::size_t take = std::min(evbuffer_get_length(input()), room_in_head());
    if (take > 0) {
      const std::size_t old = in_.size();
      in_.resize(old + take);
      evbuffer_remove(input(), in_.data() + old, take);
    }
    // While an answer is awaited, what the client sends beyond that stays
    // in the socket rather than in memory.
    if (state_ == State::kWaiting && evbuffer_get_length(input()) > 0) {
      bufferevent_disable(channel_, EV_READ);
      paused_ = true;
    }
    process();
  }

  void process() {
    while (state_ == State::kHead || state_ == State::kIdle) {
      if (in_.empty()) return;
      if (evbuffer_get_length(output()) > kMaxQueuedOutput) {
        bufferevent_disable(channel_, EV_READ);
        paused_ = true;
        return;
      }
      if (state_ == State::kIdle) wait_for_head();
      const HeadScan scan = scanner_.scan(in_, limits().request);
      if (scan.state == HeadScan::State::kNeedMore) return;
      if (scan.state == HeadScan::State::kRefused) return refuse(scan.status, scan.reason);
      RequestHead head = read_head(std::string_view(in_).substr(0, scan.length), limits().request);
      in_.erase(0, scan.length);
      scanner_.reset();
      if (head.refusal != 0) return refuse(head.refusal, head.reason);
      const std::size_t buffered_body = std::min(head.body_length, in_.size());
      in_.erase(0, buffered_body);
      body_to_drop_ = head.body_length - buffered_body;
      serve(head);
    }
  }

  // Hands the request to its handler. One that answers at once costs no
  // allocation: the reply of the last request is used again when nothing
  // else holds it.
  void serve(RequestHead& head) {
    head_ = std::move(head);
    head_.request.remote_addr = peer_;
    ++requests_;
    const Handler* handler = listener_.routes->find(head_.request.path);
    if (handler == nullptr) return finish({404, {}, {}}, false);
    if (!reply_ || reply_.use_count() > 1) reply_ = std::make_shared<PendingReply>(this);
    reply_->sent = false;
    state_ = State::kWaiting;
    in_handler_ = true;
    try {
      (*handler)(head_.request, Reply(reply_, loop_.index));
    } catch (const std::exception&) {
      // An internal failure answers 500 without telling the client what went wrong.
      reply_->send({500, {}, "text/plain"});
    }
    in_handler_ = false;
    // Answered later: no time-out runs meanwhile, the handler's own wait is bounded.
    if (state_ == State::kWaiting) evtimer_del(timer_);
  }

  // `later`: after the handler returned, so nothing else reads on.
  void finish(const Answer& answer, bool later) {
    AnswerFraming framing;
    framing.head = head_.request.method == "HEAD";
    framing.close = head_.close_requested || requests_ >= limits().max_requests_per_connection ||
                    loop_.shared->stopping;
    framing.keep_alive = loop_.shared->keep_alive;
    const bool sent = send(format_answer(answer, framing));
    loop_.shared->write_log(format_request_log(head_.request, answer.status));
    if (!sent || framing.close || (head_.http_1_0 && !head_.keep_alive_requested))
      return close_after_output(false);
    state_ = State::kIdle;
    evtimer_add(timer_, loop_.idle_timeout);
    if (later) resume();
  }

  // After an answer that came later: the requests that arrived meanwhile.
  void resume() {
    if (paused_ && evbuffer_get_length(output()) <= kMaxQueuedOutput) {
      paused_ = false;
      bufferevent_enable(channel_, EV_READ);
    }
    read_input();
  }

  // Logs the refusal once, answers it and closes the connection.
  void refuse(int status, const std::string& reason) {
    loop_.shared->write_log(
        format_connection_log(peer_, "refused: " + reason + " (" + std::to_string(status) + ")"));
    close_after_output(send(format_refusal(status)));
  }

  // On plain TCP with nothing queued before it, the answer goes out in one
  // send; only what the socket does not take waits in the output buffer.
  // False when the client is gone.
  bool send(std::string_view bytes) {
    if (listener_.tls == nullptr && evbuffer_get_length(output()) == 0) {
      const ssize_t sent = ::send(bufferevent_getfd(channel_), bytes.data(), bytes.size(),
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
      if (bytes.empty()) return true;
    }
    bufferevent_write(channel_, bytes.data(), bytes.size());
    if (!writing_) {
      writing_ = true;
      bufferevent_enable(channel_, EV_WRITE);
    }
    return true;
  }

  // `linger`: after a refusal, when the client may still be sending. With
  // the output sent already, the close comes at once, from the loop (the
  // callers still use the connection).
  void close_after_output(bool linger) {
    linger_ = linger;
    state_ = State::kClosing;
    in_.clear();
    in_.shrink_to_fit();
    evtimer_add(timer_, loop_.header_timeout);  // a client that never reads
    if (evbuffer_get_length(output()) == 0) event_active(timer_, EV_TIMEOUT, 1);
  }

  void output_sent() {
    if (evbuffer_get_length(output()) != 0) return;
    if (state_ == State::kClosing) return linger();
    if (paused_) {
      paused_ = false;
      bufferevent_enable(channel_, EV_READ);
      process();
    }
  }

  // After a refusal on plain TCP the sending side is shut, and what the
  // client still sends is read and dropped until it closes or kLinger
  // passes. Otherwise, and over TLS, the connection simply closes.
  void linger() {
    if (!linger_ || listener_.tls != nullptr) {
      delete this;
      return;
    }
    ::shutdown(bufferevent_getfd(channel_), SHUT_WR);
    state_ = State::kLingering;
    bufferevent_enable(channel_, EV_READ);
    evtimer_add(timer_, loop_.linger);
  }

  Loop& loop_;
  const EngineListener& listener_;
  bufferevent* channel_;
  event* timer_ = nullptr;
  std::string peer_;
  State state_ = State::kHead;
  RequestHead head_;  // the request in hand
  std::shared_ptr<PendingReply> reply_;
  bool in_handler_ = false;
  std::string in_;
  HeadScanner scanner_;  // where the header block in in_ stands
  std::size_t body_to_drop_ = 0;
  int requests_ = 0;
  bool paused_ = false;
  bool linger_ = false;
  bool writing_ = false;  // EV_WRITE enabled on the channel
};

namespace {

// Beyond the cap a connection is answered 503 at once and closed; over TLS
// it is closed unanswered, since a handshake would cost more than the
// answer is worth.
void refuse_over_cap(const HttpEngine::Shared& shared, const EngineListener& listener, int fd,
                     const std::string& peer) {
  shared.write_log(format_connection_log(peer, "refused: more than " +
                                                   std::to_string(shared.limits.max_connections) +
                                                   " open connections (503)"));
  if (listener.tls == nullptr) {
    const std::string bytes = format_refusal(503);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::close(fd);
}

void on_accept(evconnlistener*, evutil_socket_t fd, sockaddr* address, int length, void* context) {
  const auto& [loop, listener] = *static_cast<AcceptContext*>(context);
  HttpEngine::Shared& shared = *loop->shared;
  (void)length;
  const std::string peer = peer_text(address);
  if (shared.open.fetch_add(1) >= shared.limits.max_connections) {
    --shared.open;
    return refuse_over_cap(shared, *listener, fd, peer);
  }
  bufferevent* channel = nullptr;
  if (listener->tls != nullptr) {
    SSL* ssl = SSL_new(listener->tls);
    channel = ssl == nullptr
                  ? nullptr
                  : bufferevent_openssl_socket_new(loop->base, fd, ssl, BUFFEREVENT_SSL_ACCEPTING,
                                                   BEV_OPT_CLOSE_ON_FREE);
    if (channel != nullptr) bufferevent_openssl_set_allow_dirty_shutdown(channel, 1);
  } else {
    channel = bufferevent_socket_new(loop->base, fd, BEV_OPT_CLOSE_ON_FREE);
  }
  if (channel == nullptr) {
    ::close(fd);
    --shared.open;
    return;
  }
  (new EngineConnection(*loop, *listener, channel, peer))->begin();
}

// Out of descriptors or memory: the listeners of this loop pause for a
// moment instead of spinning on a socket they cannot accept from.
void on_accept_error(evconnlistener*, void* context) {
  const auto& [loop, listener] = *static_cast<AcceptContext*>(context);
  const int error = EVUTIL_SOCKET_ERROR();
  loop->shared->write_log(format_event_log(std::string("accepting a connection failed: ") +
                                           std::strerror(error) + "; new connections wait 100 ms"));
  for (evconnlistener* each : loop->listeners) evconnlistener_disable(each);
  const timeval pause = to_timeval(std::chrono::milliseconds(100));
  evtimer_add(loop->resume_accepting, &pause);
}

void on_resume_accepting(evutil_socket_t, short, void* context) {
  for (evconnlistener* each : static_cast<Loop*>(context)->listeners) evconnlistener_enable(each);
}

// libevent's locks for loops stopped from another thread; and no SIGPIPE,
// since libevent and OpenSSL write to sockets with plain writes and a client
// that hangs up mid-answer must not end the process.
void prepare_process_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    evthread_use_pthreads();
    std::signal(SIGPIPE, SIG_IGN);
  });
}

}  // namespace

HttpEngine::HttpEngine(std::vector<EngineListener> listeners, ConnectionLimits limits, int loops,
                       LogSink log, LoopHooks hooks)
    : shared_(std::make_unique<Shared>()) {
  prepare_process_once();
  shared_->listeners = std::move(listeners);
  shared_->limits = limits;
  shared_->log = std::move(log);
  shared_->keep_alive = keep_alive_text(limits);
  shared_->hooks = std::move(hooks);
  for (int i = 0; i < std::max(loops, 1); ++i) {
    auto loop = std::make_unique<Loop>();
    loop->shared = shared_.get();
    loop->index = i;
    loop->base = event_base_new();
    if (loop->base == nullptr) throw std::runtime_error("cannot make an event loop");
    const auto common = [&](std::chrono::milliseconds duration) {
      const timeval tv = to_timeval(duration);
      return event_base_init_common_timeout(loop->base, &tv);
    };
    loop->header_timeout = common(limits.header_timeout);
    loop->idle_timeout = common(limits.idle_timeout);
    loop->handshake_timeout = common(limits.handshake_timeout);
    loop->linger = common(kLinger);
    loop->resume_accepting = evtimer_new(loop->base, &on_resume_accepting, loop.get());
    loops_.push_back(std::move(loop));
  }
}

HttpEngine::~HttpEngine() { stop(); }

std::size_t HttpEngine::open_connections() const { return shared_->open; }

void HttpEngine::start(std::function<void()> on_unexpected_end) {
  if (started_ || shared_->stopping) throw std::logic_error("the engine starts only once");
  shared_->on_unexpected_end = std::move(on_unexpected_end);
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    Loop* loop = loops_[i].get();
    for (const EngineListener& listener : shared_->listeners) {
      if (listener.fds.empty()) throw std::logic_error("a listener without a socket");
      // Accepted sockets inherit it, so no answer waits for the client's
      // acknowledgement of the one before, at no system call per connection.
      const int yes = 1;
      for (const int fd : listener.fds)
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      contexts_.push_back(std::make_unique<AcceptContext>(AcceptContext{loop, &listener}));
      evconnlistener* accepting = evconnlistener_new(loop->base, &on_accept, contexts_.back().get(),
                                                     0, 0, listener.fds[i % listener.fds.size()]);
      if (accepting == nullptr) throw std::runtime_error("cannot accept on a listening socket");
      evconnlistener_set_error_cb(accepting, &on_accept_error);
      loop->listeners.push_back(accepting);
    }
  }
  started_ = true;
  if (shared_->hooks.started) {
    for (auto& loop : loops_) shared_->hooks.started(loop->index, loop->base);
  }
  for (auto& loop : loops_) {
    loop->thread = std::thread([this, raw = loop.get()] {
      const int result = event_base_loop(raw->base, EVLOOP_NO_EXIT_ON_EMPTY);
      if (!shared_->stopping && result != 0 && shared_->on_unexpected_end)
        shared_->on_unexpected_end();
    });
  }
}

void HttpEngine::stop() {
  shared_->stopping = true;
  for (auto& loop : loops_) {
    if (loop->base != nullptr) event_base_loopexit(loop->base, nullptr);
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
    if (loop->base == nullptr) continue;
    // Connections first: each one takes itself out of the list. libevent
    // closes their sockets when the loop itself goes, at the end.
    while (!loop->connections.empty())
      delete static_cast<EngineConnection*>(&loop->connections.front());
    if (started_ && shared_->hooks.ending) shared_->hooks.ending(loop->index);
    for (evconnlistener* listener : loop->listeners) evconnlistener_free(listener);
    loop->listeners.clear();
    event_free(loop->resume_accepting);
    event_base_free(loop->base);
    loop->base = nullptr;
  }
}

}  // namespace updater::server
