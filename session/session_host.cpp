#include "session/session_host.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "protocol/http/wait_hook.h"
#include "session/error_text.h"

namespace updater {
namespace {

std::unique_ptr<SessionSteps> checked(std::unique_ptr<SessionSteps> steps) {
  if (!steps) throw std::invalid_argument("the session host was given no session steps");
  return steps;
}

HttpClient& hooked(HttpClient& client, WaitHook& hook) {
  client.set_wait_hook(&hook);
  return client;
}

// Sets the flag while a handler runs and gives it back its former value when
// the handler ends, however it ends: a handler that runs inside another (a
// close while a query waits) leaves the outer one marked as running.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = before_; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& flag_;
  bool before_;
};

}  // namespace

SessionHost::SessionHost(SessionValues& values, SessionWindow& window,
                         const SessionStepsFactory& make_steps,
                         std::chrono::milliseconds tick_interval)
    : window_(window),
      tick_interval_(tick_interval),
      steps_(checked(make_steps(values, window, hooked(client_, window.event_pump())))),
      controller_(values, window, *steps_) {}

SessionHost::~SessionHost() { client_.set_wait_hook(nullptr); }

template <typename Handler>
void SessionHost::run(Handler&& handler) noexcept {
  try {
    RunningFlag running(busy_);
    std::forward<Handler>(handler)();
  } catch (const RequestAbandoned&) {
    // The application is ending already; the step ends quietly with it.
  } catch (...) {
    try {
      window_.report_error(current_error_text());
    } catch (...) {
      // Out of memory while keeping the message: the box cannot be shown.
    }
  }
}

void SessionHost::start() {
  run([this] { controller_.start(); });
}

void SessionHost::tick() {
  if (busy_ || closed_) return;
  run([this] { controller_.tick(); });
  window_.event_pump().step_ended();
}

void SessionHost::confirm_game() {
  run([this] { controller_.confirm_game(); });
}

void SessionHost::close() {
  if (closed_) return;
  closed_ = true;
  // A query waiting on the network now ends at once, and none starts after.
  window_.event_pump().abandon();
  run([this] { window_.terminate_application(); });
}

void SessionHost::first_paint_done() {
  // What the first picture does not need waits until it is on screen: the
  // loading of the HTTP and TLS libraries, which the first request would do
  // otherwise.
  if (painted_) return;
  painted_ = true;
  run([this] { steps_->prepare_http_client(); });
}

}  // namespace updater
