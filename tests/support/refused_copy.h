#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/run_updater.h"
#include "session/session_view.h"
#include "tests/support/window_fakes.h"

namespace updater::testing {

// A copy that the guard refuses, in either window: the guard is asked once,
// no window and no session steps are made, the language is not even chosen,
// and the run ends with status 0 at once. What the toolkit has left is each
// window's test to check.
template <typename Window>
void expect_refused_copy_ends_at_once(SessionValues& values) {
  CountingGuard guard;
  guard.free = false;
  int windows = 0;
  int clients = 0;
  const auto started = std::chrono::steady_clock::now();
  const int status = run_updater(
      guard, values,
      [&windows] {
        ++windows;
        return std::make_unique<Window>();
      },
      [&clients](SessionValues& session, SessionView& view, HttpClient&) {
        ++clients;
        return std::make_unique<FakeSteps>(session, view);
      });

  EXPECT_EQ(status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(guard.calls, 1);
  EXPECT_EQ(windows, 0);
  EXPECT_EQ(clients, 0);
  EXPECT_TRUE(values.language_code.empty());
}

}  // namespace updater::testing
