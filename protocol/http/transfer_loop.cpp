/*
 * Runs one curl transfer as rounds of perform and bounded waits, and checks two limits between
 * rounds: the whole call's deadline and, once connected, the idle time since the last sign of
 * life. Each wait is also cut short so that the wait hook is called once kWaitHookInterval has
 * passed since its last call, and the hook's verdict can abandon the transfer. Activity is shared
 * with the library's callbacks, which stamp arriving bytes, and the loop stamps it too after a
 * wait that saw network activity. The clock is passed in so that tests can set the instants.
 */
#include "protocol/http/transfer_loop.h"

#include <algorithm>

namespace updater {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

class SteadyTransferClock : public TransferClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// Waits for at most `wait`, and no longer than until the wait hook is due;
// calls the hook when it is. kAbandoned when the hook gave up.
std::optional<TransferEnd> wait_or_abandon(TransferSteps& steps, Activity& activity,
                                           milliseconds wait, WaitHook* hook,
                                           Instant& last_hook_call, const TransferClock& clock) {
  const std::optional<milliseconds> before_hook =
      hook == nullptr ? std::optional<milliseconds>(wait)
                      : wait_before_hook(clock.now(), last_hook_call, wait);
  if (before_hook) {
    // While connected, network activity restarts the idle time that the read limit measures.
    if (steps.wait_for_activity(*before_hook) && activity.connected) activity.last = clock.now();
    return std::nullopt;
  }
  // The interval counts from the start of the hook's call, so a slow hook does not push its next
  // call later.
  last_hook_call = clock.now();
  if (hook->while_waiting() == WaitVerdict::kAbandon) return TransferEnd::kAbandoned;
  return std::nullopt;
}

}  // namespace

const TransferClock& steady_transfer_clock() {
  static const SteadyTransferClock clock;
  return clock;
}

NextWait next_wait(Instant now, Instant deadline, const Activity& activity,
                   milliseconds read_limit) {
  const auto left = duration_cast<milliseconds>(deadline - now);
  // At or past the deadline, no wait is granted and the loop stops with kOutOfTime.
  if (left <= milliseconds(0)) return {milliseconds(0), TransferEnd::kOutOfTime};
  milliseconds wait = std::min(kLongestWait, left);
  if (activity.connected) {
    const auto idle = duration_cast<milliseconds>(now - activity.last);
    if (idle >= read_limit) return {milliseconds(0), TransferEnd::kNoData};
    // With a read limit of 10000 ms and 9400 ms idle, the wait is at most 600 ms.
    wait = std::min(wait, read_limit - idle);
  }
  return {wait, std::nullopt};
}

std::optional<milliseconds> wait_before_hook(Instant now, Instant last_call, milliseconds wait) {
  const auto since_hook = duration_cast<milliseconds>(now - last_call);
  if (since_hook >= kWaitHookInterval) return std::nullopt;
  return std::min(wait, kWaitHookInterval - since_hook);
}

Transfer run_transfer(TransferSteps& steps, Activity& activity, const TransferLimits& limits,
                      const TransferClock& clock) {
  // The hook's first call falls due one interval after the transfer starts, not at once.
  Instant last_hook_call = clock.now();
  for (;;) {
    bool running = true;
    if (!steps.perform(running)) return {TransferEnd::kLibraryFailed, CURLE_FAILED_INIT};
    if (!running) return {TransferEnd::kFinished, steps.result()};
    const NextWait wait = next_wait(clock.now(), limits.deadline, activity, limits.read_limit);
    // A limit carries CURLE_OK, because curl itself did not end the transfer.
    if (wait.limit) return {*wait.limit, CURLE_OK};
    if (const auto end =
            wait_or_abandon(steps, activity, wait.time, limits.hook, last_hook_call, clock)) {
      return {*end, CURLE_OK};
    }
  }
}

}  // namespace updater
