#include "protocol/http/transfer_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace updater {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Every instant is an offset from this one.
const Instant kStart{};

// Time moves only when the loop waits.
class FakeClock : public TransferClock {
 public:
  Instant now() const override { return at; }
  Instant at = kStart;
};

// A transfer whose bytes arrive at the given instants and which curl ends
// at `finish` (never, when empty). Each wait ends at the next arrival or
// when it runs out, whichever is first.
class ScriptedSteps : public TransferSteps {
 public:
  ScriptedSteps(FakeClock& clock, std::vector<milliseconds> arrivals,
                std::optional<milliseconds> finish)
      : clock_(clock), arrivals_(std::move(arrivals)), finish_(finish) {
    // The last bytes arrive when curl ends the transfer.
    if (finish_) arrivals_.push_back(*finish_);
  }

  bool perform(bool& running) override {
    running = !finish_ || clock_.at < kStart + *finish_;
    return !fails;
  }
  CURLcode result() override { return CURLE_OK; }
  bool wait_for_activity(milliseconds wait) override {
    waits.push_back(wait);
    const Instant until = clock_.at + wait;
    while (next_ < arrivals_.size() && kStart + arrivals_[next_] <= clock_.at) ++next_;
    if (next_ < arrivals_.size() && kStart + arrivals_[next_] <= until) {
      clock_.at = kStart + arrivals_[next_++];
      return true;
    }
    clock_.at = until;
    return false;
  }

  bool fails = false;
  std::vector<milliseconds> waits;

 private:
  FakeClock& clock_;
  std::vector<milliseconds> arrivals_;
  std::size_t next_ = 0;
  std::optional<milliseconds> finish_;
};

// Records the instants it is called at; gives up at call `abandon_at` (1-based).
class InstantHook : public WaitHook {
 public:
  explicit InstantHook(const FakeClock& clock) : clock_(clock) {}
  WaitVerdict while_waiting() override {
    calls.push_back(std::chrono::duration_cast<milliseconds>(clock_.at - kStart));
    return calls.size() == abandon_at ? WaitVerdict::kAbandon : WaitVerdict::kGoOn;
  }
  std::vector<milliseconds> calls;
  std::size_t abandon_at = 0;

 private:
  const FakeClock& clock_;
};

TEST(TransferLoopTest, NextWaitIsBoundedByTheWholeLimitTheReadLimitAndTheLongestWait) {
  struct Case {
    const char* name;
    milliseconds now;
    milliseconds deadline;
    bool connected;
    milliseconds last_byte;
    milliseconds wait;
    std::optional<TransferEnd> limit;
  };
  // The read limit is 500 ms throughout.
  const Case cases[] = {
      {"connecting, far from every limit", 0ms, 10s, false, 0ms, kLongestWait, std::nullopt},
      // Before the connection the read limit does not count: the connect
      // limit is curl's own.
      {"connecting past the read limit", 3s, 10s, false, 0ms, kLongestWait, std::nullopt},
      {"the whole limit is near", 9700ms, 10s, false, 0ms, 300ms, std::nullopt},
      {"the whole limit is reached", 10s, 10s, true, 10s, 0ms, TransferEnd::kOutOfTime},
      {"the whole limit is passed", 11s, 10s, true, 11s, 0ms, TransferEnd::kOutOfTime},
      {"connected, 200 ms since the last byte", 1200ms, 10s, true, 1000ms, 300ms, std::nullopt},
      {"connected, the read limit since the last byte", 1500ms, 10s, true, 1000ms, 0ms,
       TransferEnd::kNoData},
      {"the whole limit nearer than the read limit", 9900ms, 10s, true, 9800ms, 100ms,
       std::nullopt},
      {"out of time wins over no data", 10s, 10s, true, 0ms, 0ms, TransferEnd::kOutOfTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NextWait next = next_wait(kStart + c.now, kStart + c.deadline,
                                    Activity{c.connected, kStart + c.last_byte}, 500ms);
    EXPECT_EQ(next.limit, c.limit);
    EXPECT_EQ(next.time, c.wait);
  }
}

TEST(TransferLoopTest, TheWaitEndsWhenTheHookIsDue) {
  struct Case {
    milliseconds since_hook;
    milliseconds wait;
    std::optional<milliseconds> before_hook;
  };
  const Case cases[] = {
      {0ms, 1000ms, kWaitHookInterval},
      {15ms, 1000ms, kWaitHookInterval - 15ms},
      {5ms, 3ms, 3ms},
      {kWaitHookInterval, 1000ms, std::nullopt},
      {kWaitHookInterval + 7ms, 1000ms, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since_hook.count());
    EXPECT_EQ(wait_before_hook(kStart + 1s + c.since_hook, kStart + 1s, c.wait), c.before_hook);
  }
}

TEST(TransferLoopTest, EachLimitEndsTheTransferAtItsInstant) {
  struct Case {
    const char* name;
    bool connected;
    std::vector<milliseconds> arrivals;
    std::optional<milliseconds> finish;
    milliseconds deadline;
    TransferEnd end;
    milliseconds ended_at;
  };
  // The read limit is 500 ms throughout.
  const Case cases[] = {
      // The read limit is per wait, not for the whole response.
      {"four pauses of 250 ms",
       true,
       {250ms, 500ms, 750ms},
       1000ms,
       10s,
       TransferEnd::kFinished,
       1000ms},
      {"silent once connected", true, {}, std::nullopt, 10s, TransferEnd::kNoData, 500ms},
      {"silent after some bytes",
       true,
       {100ms, 400ms},
       std::nullopt,
       10s,
       TransferEnd::kNoData,
       900ms},
      {"a trickle past the whole limit",
       true,
       {300ms, 600ms, 900ms, 1200ms, 1500ms},
       std::nullopt,
       1000ms,
       TransferEnd::kOutOfTime,
       1000ms},
      {"still connecting at the whole limit",
       false,
       {},
       std::nullopt,
       2500ms,
       TransferEnd::kOutOfTime,
       2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    ScriptedSteps steps(clock, c.arrivals, c.finish);
    Activity activity{c.connected, kStart};
    const Transfer transfer =
        run_transfer(steps, activity, {kStart + c.deadline, 500ms, nullptr}, clock);
    EXPECT_EQ(transfer.end, c.end);
    EXPECT_EQ(clock.at - kStart, c.ended_at);
    for (const milliseconds wait : steps.waits) EXPECT_LE(wait, kLongestWait);
  }
}

TEST(TransferLoopTest, TheHookIsCalledEveryIntervalAndCanGiveUp) {
  struct Case {
    const char* name;
    milliseconds finish;  // silent until then, and done; the read limit never comes near
    std::size_t abandon_at;
    TransferEnd end;
    std::vector<milliseconds> calls;
  };
  const Case cases[] = {
      {"goes on", 100ms, 0, TransferEnd::kFinished, {20ms, 40ms, 60ms, 80ms}},
      {"gives up at the second call", 100ms, 2, TransferEnd::kAbandoned, {20ms, 40ms}},
      // A pointer that turned busy for an answer that came at once would flicker.
      {"an answer within the interval", 15ms, 0, TransferEnd::kFinished, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    ScriptedSteps steps(clock, {}, c.finish);
    InstantHook hook(clock);
    hook.abandon_at = c.abandon_at;
    Activity activity{true, kStart};
    const Transfer transfer = run_transfer(steps, activity, {kStart + 10s, 5s, &hook}, clock);
    EXPECT_EQ(transfer.end, c.end);
    EXPECT_EQ(hook.calls, c.calls);
    for (const milliseconds wait : steps.waits) EXPECT_LE(wait, kWaitHookInterval);
  }
}

TEST(TransferLoopTest, ALibraryFailureEndsTheLoopAtOnce) {
  FakeClock clock;
  ScriptedSteps steps(clock, {}, std::nullopt);
  steps.fails = true;
  Activity activity;
  const Transfer transfer = run_transfer(steps, activity, {kStart + 10s, 500ms, nullptr}, clock);
  EXPECT_EQ(transfer.end, TransferEnd::kLibraryFailed);
  EXPECT_TRUE(steps.waits.empty());
}

}  // namespace
}  // namespace updater
