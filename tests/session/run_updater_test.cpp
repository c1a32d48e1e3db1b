// The entry's run: the guard before anything is built.
#include "session/run_updater.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/messages.h"
#include "session/session_host.h"
#include "tests/support/recording_view.h"
#include "tests/support/window_fakes.h"

namespace updater {
namespace {

using testing::CountingGuard;
using testing::FakeSteps;
using testing::RecordingView;

struct RunCounts {
  int windows = 0;
  int steps = 0;
  // The window's calls when the steps were made, and when it went.
  std::vector<std::string> calls_at_steps;
  std::vector<std::string> calls_at_end;
  int terminate_calls = -1;
};

// Hands its calls to the test as it goes.
struct KeptWindow : RecordingView {
  explicit KeptWindow(RunCounts& run_counts) : counts(run_counts) {}
  ~KeptWindow() override {
    counts.calls_at_end = calls;
    counts.terminate_calls = terminate_calls;
  }
  RunCounts& counts;
};

int run(CountingGuard& guard, SessionValues& values, RunCounts& counts) {
  return run_updater(
      guard, values,
      [&counts] {
        ++counts.windows;
        auto window = std::make_unique<KeptWindow>(counts);
        window->run_status = 7;
        return window;
      },
      [&counts](SessionValues& session, SessionView& view, HttpClient&) {
        ++counts.steps;
        counts.calls_at_steps = static_cast<RecordingView&>(view).calls;
        return std::make_unique<FakeSteps>(session, view);
      });
}

TEST(RunUpdaterTest, ARefusedCopyBuildsNoWindowAndNoClientAndEndsWithZero) {
  CountingGuard guard;
  guard.free = false;
  SessionValues values;
  RunCounts counts;
  EXPECT_EQ(run(guard, values, counts), 0);
  EXPECT_EQ(guard.calls, 1);
  EXPECT_EQ(counts.windows, 0);
  // The steps are made with the host's HTTP client: none was made either.
  EXPECT_EQ(counts.steps, 0);
  EXPECT_TRUE(values.language_code.empty());
}

TEST(RunUpdaterTest, TheFirstCopyBuildsTheWindowThenTheHostThenRunsTheStartAndTheLoop) {
  CountingGuard guard;
  SessionValues values;
  RunCounts counts;
  EXPECT_EQ(run(guard, values, counts), 7);
  EXPECT_EQ(guard.calls, 1);
  EXPECT_EQ(counts.windows, 1);
  EXPECT_EQ(counts.steps, 1);
  // The steps were made over the finished window, before it was attached.
  EXPECT_TRUE(counts.calls_at_steps.empty());
  ASSERT_GE(counts.calls_at_end.size(), 2U);
  EXPECT_EQ(counts.calls_at_end.front(), "attach");
  EXPECT_EQ(counts.calls_at_end.back(), "run");
  EXPECT_EQ(values.language_code, u"ja");
  EXPECT_EQ(counts.terminate_calls, 0);
}

}  // namespace
}  // namespace updater
