#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>

#include "protocol/http/wait_hook.h"

namespace updater {

using Instant = std::chrono::steady_clock::time_point;

// The time the transfer loop and the callbacks read. The client's is the
// steady clock; tests give instants of their own.
class TransferClock {
 public:
  virtual ~TransferClock() = default;
  virtual Instant now() const = 0;
};

// The steady clock, for every client.
const TransferClock& steady_transfer_clock();

// The loop waits at most this long at a time, also when no limit is near.
inline constexpr std::chrono::milliseconds kLongestWait{1000};

// When the exchange last showed life: set when the connection is made, and
// by every byte that arrives.
struct Activity {
  bool connected = false;
  Instant last{};
};

// How the loop ended: the library finished the transfer (with `result`), or
// the loop stopped it (kAbandoned: the wait hook gave the request up).
enum class TransferEnd { kFinished, kNoData, kOutOfTime, kLibraryFailed, kAbandoned };
struct Transfer {
  TransferEnd end = TransferEnd::kFinished;
  CURLcode result = CURLE_OK;
};

// What the loop does next: wait up to `time`, or stop at a limit.
struct NextWait {
  std::chrono::milliseconds time{0};
  std::optional<TransferEnd> limit;
};

// At `now`: past `deadline` (the whole call's limit) the call is out of time;
// once connected, no byte for `read_limit` since the last one ends it too.
// The connect limit is the library's own (it covers the TLS handshake).
NextWait next_wait(Instant now, Instant deadline, const Activity& activity,
                   std::chrono::milliseconds read_limit);

// How long the loop may wait at `now` for `wait` without missing the wait
// hook last called at `last_call`; empty when the hook is due now.
std::optional<std::chrono::milliseconds> wait_before_hook(Instant now, Instant last_call,
                                                          std::chrono::milliseconds wait);

// The library's side of one transfer, as the loop drives it.
class TransferSteps {
 public:
  virtual ~TransferSteps() = default;
  // Lets the library do what it can; false when it failed. Sets `running`
  // to false once the transfer has ended.
  virtual bool perform(bool& running) = 0;
  // The result of the transfer that has ended.
  virtual CURLcode result() = 0;
  // Waits on the network for at most `wait`; true when something happened.
  virtual bool wait_for_activity(std::chrono::milliseconds wait) = 0;
};

struct TransferLimits {
  Instant deadline;
  std::chrono::milliseconds read_limit;
  WaitHook* hook = nullptr;  // none: the loop only waits
};

// Drives the transfer until the library ends it or a limit does. Each round
// lets the library do what it can, then waits, the one place where a request
// blocks. Waits are bounded here rather than by the library: "no data for the
// read limit" is measured from the last byte (`activity`, which the library's
// callbacks and this loop keep), which curl has no option for.
Transfer run_transfer(TransferSteps& steps, Activity& activity, const TransferLimits& limits,
                      const TransferClock& clock);

}  // namespace updater
