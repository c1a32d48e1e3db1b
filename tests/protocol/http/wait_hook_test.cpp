// The wait hook of the HTTP client and of the fetch that runs through it: a
// slow server keeps the hook called, and a hook that gives up ends the
// request at once, with nothing asked after it and nothing left on disk.

#include "protocol/http/wait_hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/http/byte_sink.h"
#include "protocol/http/http_client.h"
#include "protocol/server/fetch.h"
#include "tests/support/script_server.h"
#include "tests/support/string_sink.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CurrentDir;
using ::testing::ElementsAre;
using testing::http_head_response;
using testing::http_response;
using testing::Reply;
using testing::ScriptServer;
using testing::StringSink;
using testing::TempDir;

std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Records when it is called; gives up from call number `abandon_at` on
// (0: never).
class RecordingHook : public WaitHook {
 public:
  WaitVerdict while_waiting() override {
    calls.push_back(Clock::now());
    if (on_call) on_call();
    return abandon_at != 0 && calls.size() >= abandon_at ? WaitVerdict::kAbandon
                                                         : WaitVerdict::kGoOn;
  }
  std::vector<Clock::time_point> calls;
  std::size_t abandon_at = 0;
  std::function<void()> on_call;
};

// A server that accepts the request and then says nothing for longer than any
// test waits (it goes at once when the test ends).
Reply silence() { return Reply().stall_for(30s); }

constexpr HttpTimeouts kTimeouts{5000ms, 5000ms};

// The hook's spacing holds on any machine: the first call comes a whole
// interval after the request began, and no call follows the last one at once
// (half an interval, as a call is stamped a moment after the client's own
// clock). How often it is called on a starved machine is not certain; the
// transfer loop's own table pins that with a fake clock.
void expect_spaced_by_the_interval(const RecordingHook& hook, Clock::time_point start) {
  if (hook.calls.empty()) return;
  EXPECT_GE(hook.calls.front() - start, kWaitHookInterval);
  for (std::size_t call = 1; call < hook.calls.size(); ++call) {
    EXPECT_GE(hook.calls[call] - hook.calls[call - 1], kWaitHookInterval / 2) << call;
  }
}

TEST(WaitHookTest, ASlowServerKeepsTheHookCalledAndTheAnswerIntact) {
  // Headers at once, then the body in three pieces 150 ms apart: the same
  // bytes as from a fast server, with the hook called while the body is
  // still coming, not only while connecting.
  ScriptServer server;
  server.reply(Reply("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n")
                   .stall_for(150ms, "abc")
                   .stall_for(150ms, "def")
                   .stall_for(150ms, "ghi"));
  HttpClient client(kTimeouts);
  RecordingHook hook;
  StringSink sink;
  std::size_t calls_mid_body = 0;
  hook.on_call = [&] { calls_mid_body += sink.bytes.size() == 3 || sink.bytes.size() == 6; };
  client.set_wait_hook(&hook);
  const Clock::time_point start = Clock::now();
  const HttpReply reply = client.get(wide(server.url("/slow")), sink);

  EXPECT_EQ(sink.bytes, "abcdefghi");
  EXPECT_EQ(reply.status, 200);
  EXPECT_GE(calls_mid_body, 1u) << "the hook was not called between the pieces";
  expect_spaced_by_the_interval(hook, start);
}

TEST(WaitHookTest, AnAnswerThatComesAtOnceNeverCallsTheHookEarly) {
  // A pointer that turns busy for a query answered at once would flicker:
  // the first call waits for a whole interval, however busy the machine.
  ScriptServer server;
  server.reply(http_head_response(200, "x"));
  HttpClient client(kTimeouts);
  RecordingHook hook;
  client.set_wait_hook(&hook);
  const Clock::time_point start = Clock::now();
  client.head(wide(server.url("/fast")));
  const auto took = Clock::now() - start;

  expect_spaced_by_the_interval(hook, start);
  EXPECT_LE(static_cast<long>(hook.calls.size()), took / kWaitHookInterval);
}

TEST(WaitHookTest, GivingUpClosesTheConnectionAtOnceAndNothingIsSentAfter) {
  ScriptServer server;
  server.reply(silence());
  server.reply(http_head_response(200));
  HttpClient client(kTimeouts);
  RecordingHook hook;
  hook.abandon_at = 3;
  client.set_wait_hook(&hook);

  EXPECT_THROW(client.head(wide(server.url("/stalls"))), RequestAbandoned);
  EXPECT_EQ(hook.calls.size(), 3u);
  EXPECT_TRUE(server.wait_closed(0, 5000ms)) << "the connection stayed open";

  // The client is done: a later request fails before any byte goes out.
  StringSink sink;
  EXPECT_THROW(client.get(wide(server.url("/next")), sink), RequestAbandoned);
  EXPECT_THROW(client.head(wide(server.url("/next"))), RequestAbandoned);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.connections(), 1u);
}

// The fetch in a fresh folder made current, as the updater runs it.
class FetchAbandonTest : public ::testing::Test {
 protected:
  std::u16string url(std::string_view path) const { return wide(server_.url(path)); }

  TempDir dir_;
  CurrentDir cwd_{dir_.path()};
  ScriptServer server_;
  HttpClient client_{kTimeouts};
  FetchProcedure fetch_{client_};
  RecordingHook hook_;
};

TEST_F(FetchAbandonTest, GivingUpDuringTheDownloadRemovesTheScratchFileAndSaysNothing) {
  // Part of the body is in the scratch file when the player closes the window.
  server_.reply(http_head_response(200, "0123456789"));
  server_.reply(Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234").stall_for(30s));
  hook_.on_call = [this] {
    if (std::filesystem::exists(kSessionIdScratch) &&
        std::filesystem::file_size(kSessionIdScratch) == 5) {
      hook_.abandon_at = hook_.calls.size();
    }
  };
  client_.set_wait_hook(&hook_);

  ::testing::internal::CaptureStderr();
  EXPECT_THROW(fetch_.fetch(url("/get_sid.php?game=velmora&lang=ja"), kSessionIdScratch),
               RequestAbandoned);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(std::filesystem::exists(kSessionIdScratch));
  EXPECT_EQ(diagnostics, "");
  EXPECT_TRUE(server_.wait_closed(0, 5000ms));
}

TEST_F(FetchAbandonTest, GivingUpDuringAProbeThatWasRedirectedAsksNothingMore) {
  // The probe follows a 302 to a target that stalls. A failed probe with a
  // 302 standing would be retried; one that the player ended is not.
  server_.reply(http_head_response(302, "", {"Location: /target"}));
  server_.reply(silence());
  server_.reply(http_head_response(200));
  server_.reply(http_response(200, "S1"));
  hook_.on_call = [this] {
    if (server_.requests().size() == 2) hook_.abandon_at = hook_.calls.size();
  };
  client_.set_wait_hook(&hook_);

  ::testing::internal::CaptureStderr();
  EXPECT_THROW(fetch_.fetch(url("/get_sid.php"), kSessionIdScratch), RequestAbandoned);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  std::vector<std::string> lines;
  for (const auto& request : server_.requests()) {
    lines.push_back(request.method() + " " + request.target());
  }
  EXPECT_THAT(lines, ElementsAre("HEAD /get_sid.php", "HEAD /target"));
  EXPECT_FALSE(std::filesystem::exists(kSessionIdScratch));
}

}  // namespace
}  // namespace updater
