// The session host driven tick by tick over a recording window: the tick
// that would overlap another, the abandon on close, the error policy and the
// loading of the HTTP libraries after the first paint.
#include "session/session_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/http/wait_hook.h"
#include "protocol/text/utf8.h"
#include "session/messages.h"
#include "tests/support/recording_view.h"
#include "tests/support/script_server.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::RecordingView;
using testing::Reply;
using testing::ScriptServer;

// Steps whose login and check run what the test puts in them; each call is
// logged.
struct ScriptedSteps : SessionSteps {
  // Keeps the host's HttpClient so a hook can send real requests through it. The log is the
  // fixture's vector and outlives the steps.
  ScriptedSteps(HttpClient& http_client, std::vector<std::string>& call_log)
      : client(http_client), log(call_log) {}

  void configure_http_client() override { log.emplace_back("configure"); }
  void prepare_http_client() override {
    log.emplace_back("prepare");
    // The hook runs only when set, so a step without one just logs.
    if (prepare) prepare();
  }
  std::u16string query_base_url() override {
    log.emplace_back("base_url");
    if (base_url) base_url();
    return u"https://base.example";
  }
  std::u16string query_session_id() override {
    log.emplace_back("session_id");
    return u"S1";
  }
  std::u16string query_game_list() override {
    log.emplace_back("game_list");
    return u"g1,One";
  }
  std::u16string check_installed_version() override {
    log.emplace_back("check");
    return u"none";
  }

  HttpClient& client;
  std::vector<std::string>& log;
  std::function<void()> base_url;
  std::function<void()> prepare;
};

class SessionHostTest : public ::testing::Test {
 protected:
  // The factory counts its calls, keeps the view it was given and keeps a raw pointer to the
  // steps, which stays valid only while the host that owns them exists.
  SessionHost& make_host() {
    host = std::make_unique<SessionHost>(
        values, window, [this](SessionValues&, SessionView& view, HttpClient& client) {
          ++steps_made;
          steps_view = &view;
          auto made = std::make_unique<ScriptedSteps>(client, log);
          steps = made.get();
          return made;
        });
    return *host;
  }

  int count(const std::string& call) const {
    int n = 0;
    for (const std::string& logged : log) n += logged == call ? 1 : 0;
    return n;
  }

  SessionValues values;
  RecordingView window;
  std::vector<std::string> log;
  int steps_made = 0;
  SessionView* steps_view = nullptr;
  ScriptedSteps* steps = nullptr;
  std::unique_ptr<SessionHost> host;
};

// The steps are made once, while the host is being built and before start, and the factory
// receives the window itself as the view. One finished tick counts one step_ended call.
TEST_F(SessionHostTest, MakesTheStepsOnceOverTheWindowAndTicksOneSecondApart) {
  SessionHost& made = make_host();
  EXPECT_EQ(steps_made, 1);
  EXPECT_EQ(steps_view, &window);
  EXPECT_EQ(made.tick_interval(), 1000ms);
  EXPECT_TRUE(log.empty());

  made.start();
  EXPECT_EQ(log, (std::vector<std::string>{"configure"}));
  EXPECT_EQ(window.status, message_text(Message::kAccessing, u"ja"));
  made.tick();
  EXPECT_EQ(log, (std::vector<std::string>{"configure", "base_url", "session_id", "game_list"}));
  EXPECT_EQ(window.pump.step_ended_calls, 1);
  EXPECT_TRUE(made.state().login_done);
  EXPECT_TRUE(window.errors.empty());
}

// The server stalls for ten seconds. The request waits through the window's pump, and on the third
// wait close() is called, so the request is abandoned, the window is terminated once, no error is
// reported and the login stops before session_id.
TEST_F(SessionHostTest, TheClientWaitsThroughTheWindowsPumpAndACloseGivesTheRequestUp) {
  ScriptServer server;
  server.reply(Reply().stall_for(10s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  SessionHost& made = make_host();
  steps->base_url = [this, &server] { steps->client.head(from_utf8(server.url("/"))); };
  // The player closes the window while the request waits.
  window.pump.during_wait = [this] {
    if (window.pump.waits == 3) host->close();
  };
  made.start();

  made.tick();

  EXPECT_GE(window.pump.waits, 3);
  EXPECT_TRUE(window.pump.abandoned);
  EXPECT_EQ(window.terminate_calls, 1);
  // The message is built only when the expectation fails, that is when errors is not empty, so
  // front() is then valid.
  EXPECT_TRUE(window.errors.empty()) << to_utf8(window.errors.front());
  EXPECT_EQ(window.pump.step_ended_calls, 1);
  EXPECT_EQ(count("session_id"), 0);
  EXPECT_TRUE(made.closed());
}

// The two ticks made inside base_url are dropped, which is why the hook runs once and the state is
// unchanged. The tick that ended the step still counts as one.
TEST_F(SessionHostTest, ATickThatFallsDueWhileAStepRunsIsDropped) {
  SessionHost& made = make_host();
  int nested_ticks = 0;
  steps->base_url = [&] {
    ++nested_ticks;
    host->tick();  // the timer fires while the login waits
    host->tick();
  };
  made.start();
  made.tick();
  EXPECT_EQ(nested_ticks, 1);
  EXPECT_EQ(count("base_url"), 1);
  EXPECT_EQ(made.state().tick_state, TickState::kLoginStarted);
  EXPECT_EQ(window.pump.step_ended_calls, 1);

  // The next tick after the step is taken again.
  window.chosen_index = 0;
  // ScriptedSteps only returns the list text, so the id is filled here for confirm_game to find.
  values.game_ids = {u"g1"};
  made.confirm_game();
  made.tick();
  EXPECT_EQ(made.state().tick_state, TickState::kCheckAnnounced);
}

// A second close does not terminate again, and ticks after a close run no step, so the state stays
// kCreated.
TEST_F(SessionHostTest, AfterACloseNoTickRunsAndTheWindowIsTerminatedOnce) {
  SessionHost& made = make_host();
  made.start();
  made.close();
  made.close();
  made.tick();
  made.tick();
  EXPECT_EQ(window.terminate_calls, 1);
  EXPECT_TRUE(window.pump.abandoned);
  EXPECT_EQ(count("base_url"), 0);
  EXPECT_EQ(made.state().tick_state, TickState::kCreated);
}

// The raise function is thrown from a step hook, and reported is the one text the window's error
// report must then hold.
struct ErrorCase {
  const char* what;
  std::function<void()> raise;
  // Empty: the error ends quietly.
  std::u16string reported;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

class HostErrorTest : public SessionHostTest, public ::testing::WithParamInterface<ErrorCase> {};

// The error is reported and the tick still ends its step (two ends for two ticks). The second tick
// does not call base_url again and the window is not terminated.
TEST_P(HostErrorTest, AnErrorOfATickGoesToTheErrorReportAndTheTicksGoOn) {
  SessionHost& made = make_host();
  steps->base_url = GetParam().raise;
  made.start();
  made.tick();
  made.tick();

  if (GetParam().reported.empty()) {
    EXPECT_TRUE(window.errors.empty());
  } else {
    EXPECT_EQ(window.errors, std::vector<std::u16string>{GetParam().reported});
  }
  EXPECT_EQ(window.pump.step_ended_calls, 2);
  EXPECT_EQ(count("base_url"), 1);
  EXPECT_EQ(made.state().tick_state, TickState::kLoginStarted);
  EXPECT_EQ(window.terminate_calls, 0);
}

// prepare runs on the first paint only. Its error goes to the same report, and the login
// afterwards still succeeds.
TEST_P(HostErrorTest, AnErrorWhileTheLibrariesLoadGoesToTheErrorReport) {
  SessionHost& made = make_host();
  steps->prepare = GetParam().raise;
  made.start();
  made.first_paint_done();
  made.first_paint_done();  // a later paint loads nothing again
  EXPECT_EQ(count("prepare"), 1);
  EXPECT_EQ(window.errors.size(), GetParam().reported.empty() ? 0U : 1U);
  made.tick();
  EXPECT_TRUE(made.state().login_done);
}

// A non-std exception gets a fixed text, RequestAbandoned reports nothing, and the sid value
// inside a message is reported with the bracketed text shown instead.
INSTANTIATE_TEST_SUITE_P(
    Errors, HostErrorTest,
    ::testing::Values(
        ErrorCase{"RuntimeError", [] { throw std::runtime_error("connection reset"); },
                  u"connection reset"},
        ErrorCase{"SessionIdLeftOut",
                  [] { throw std::runtime_error("cannot reach https://h.example/x?sid=abc"); },
                  u"cannot reach https://h.example/x?sid=[ba7816bf]"},
        ErrorCase{"NotAStdException", [] { throw 42; }, u"An unexpected error occurred."},
        ErrorCase{"GivenUpOnClose", [] { throw RequestAbandoned("the window was closed"); }, u""}),
    [](const auto& test) { return std::string(test.param.what); });

// confirm_game before the first paint does not prepare the client; the paint does.
TEST_F(SessionHostTest, TheLibrariesLoadOnlyAfterTheFirstPaint) {
  SessionHost& made = make_host();
  made.start();
  made.confirm_game();
  EXPECT_EQ(count("prepare"), 0);
  made.first_paint_done();
  EXPECT_EQ(log, (std::vector<std::string>{"configure", "prepare"}));
}

}  // namespace
}  // namespace updater
