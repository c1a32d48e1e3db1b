// Whole update runs without a window: the session controller with the real
// steps, HTTP client and fetch against a plain bootstrap server and an HTTPS
// base server on loopback, in a temporary game folder.
#include "tests/support/update_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/browser.h"
#include "session/instance_guard.h"
#include "session/messages.h"
#include "session/session_controller.h"
#include "session/session_state.h"
#include "session/update_steps.h"
#include "tests/support/recording_view.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::CurrentDir;
using ::testing::ElementsAre;
using testing::RecordingBrowser;
using testing::RecordingView;
using testing::ScopedCertFile;
using testing::ScriptServer;
using testing::ServerCert;
using testing::TempDir;
using testing::u16;
using testing::UpdateRun;

// Texts for "ja", the code the run stores at start.
std::u16string text(Message message) { return message_text(message, u"ja"); }

// One "METHOD target" entry per request, in the order the server received them.
std::vector<std::string> targets(const ScriptServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests())
    out.push_back(request.method() + " " + request.target());
  return out;
}

class UpdateRunTest : public ::testing::Test {
 protected:
  static constexpr const char* kSid = "3f9c0a7e5b2d4c61";

  // Both the HEAD and the GET of one query answered 200 with `body`.
  static void answer(ScriptServer& server, std::string_view body) {
    // Each query in these runs is a HEAD followed by a GET of the same target, so one answer
    // queues two replies.
    server.reply(testing::http_head_response(200, body));
    server.reply(testing::http_response(200, body));
  }

  std::string base_url() const { return base_.url("/base"); }

  // The bootstrap answers with the base URL, then the base server answers with the session id and
  // then the game list; the first two end in CRLF.
  void script_login(std::string_view game_list) {
    answer(bootstrap_, base_url() + "\r\n");
    answer(base_, std::string(kSid) + "\r\n");
    answer(base_, game_list);
  }

  // Members build in order: the folder is made and made current, the test CA is trusted for the
  // HTTPS base server, and then the run is pointed at the bootstrap by host and port with
  // two-second timeouts.
  TempDir game_;
  CurrentDir in_game_{game_.path()};
  ScopedCertFile trust_{testing::test_certs().ca_file};
  ScriptServer bootstrap_;
  ScriptServer base_{ServerCert::kLocalhost};
  UpdateRun run_{u16("127.0.0.1:" + std::to_string(bootstrap_.port())),
                 HttpTimeouts{2000ms, 2000ms}};
  SessionValues& values_ = run_.values;
  RecordingView& view_ = run_.view;
  RecordingBrowser& browser_ = run_.browser;
  SessionController& controller_ = run_.controller;
};

// The necessary list has groups split by "|" and files by ",". Only a2.dat and b2.dat exist, which
// gives an available update and one opened download page.
TEST_F(UpdateRunTest, WorkedExampleOpensTheDownloadPageOnce) {
  script_login("g1,First Game|g2,Second Game");
  answer(base_, "a3.dat,b3.dat|a2.dat,b2.dat|a1.dat");
  game_.write_file("a2.dat", "2");
  game_.write_file("b2.dat", "2");

  controller_.start();
  controller_.tick();

  EXPECT_EQ(values_.base_url, u16(base_url()));
  EXPECT_EQ(values_.session_id, u16(kSid));
  EXPECT_THAT(values_.game_ids, ElementsAre(u"g1", u"g2"));
  // Spaces in names are shown as U+3000 in the list items.
  EXPECT_THAT(view_.items, ElementsAre(u"First\u3000Game", u"Second\u3000Game"));
  EXPECT_TRUE(view_.list_visible);
  EXPECT_FALSE(view_.multi_select);
  EXPECT_TRUE(view_.ok_visible);
  EXPECT_EQ(view_.status, text(Message::kSelectGame));
  // The last answer is the game list's, as the query returned it.
  EXPECT_EQ(values_.response_text, u"g1,First Game|g2,Second Game");

  view_.chosen_index = 0;
  controller_.confirm_game();
  EXPECT_EQ(values_.selected_game, u"g1");
  controller_.tick();
  EXPECT_EQ(view_.status, text(Message::kChecking));
  // The browser opens only on the tick that runs the check, not on the announcing one.
  EXPECT_TRUE(browser_.urls.empty());
  controller_.tick();

  EXPECT_EQ(view_.status, text(Message::kUpdateAvailable));
  EXPECT_THAT(browser_.urls, ElementsAre(u16(base_url() + "/download.php?sid=" + kSid)));
  EXPECT_EQ(values_.response_text, u"a3.dat,b3.dat|a2.dat,b2.dat|a1.dat");
  // Three more ticks do not open the page again.
  for (int i = 0; i < 3; ++i) controller_.tick();
  EXPECT_EQ(browser_.urls.size(), 1u);

  EXPECT_THAT(targets(bootstrap_), ElementsAre("HEAD /download_update/get_sslurl.php",
                                               "GET /download_update/get_sslurl.php"));
  const std::string sid(kSid);
  EXPECT_THAT(targets(base_),
              ElementsAre("HEAD /base/get_sid.php?game=velmora&lang=ja",
                          "GET /base/get_sid.php?game=velmora&lang=ja",
                          "HEAD /base/get_select_games.php?sid=" + sid,
                          "GET /base/get_select_games.php?sid=" + sid,
                          "HEAD /base/get_necessary_files.php?sid=" + sid + "&game=g1",
                          "GET /base/get_necessary_files.php?sid=" + sid + "&game=g1"));
  // Every scratch file is gone; only the game's own files remain.
  std::vector<std::string> left;
  // Only the two files the test wrote remain in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(game_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("a2.dat", "b2.dat"));
}

// Each case gets its own folder, servers and run. The GET reply is queued only when the HEAD probe
// answers 200, so the base server sees six requests or five.
TEST_F(UpdateRunTest, OutcomeVariants) {
  struct Case {
    const char* label;
    std::string necessary_head;  // the probe's reply
    std::string necessary_body;
    std::vector<const char*> files;
    Message outcome;
  };
  const std::string files = "a3.dat,b3.dat|a2.dat,b2.dat|a1.dat";
  const Case cases[] = {
      {"latest",
       testing::http_head_response(200, files),
       files,
       {"a3.dat", "b3.dat", "a2.dat"},
       Message::kUpToDate},
      {"missing files",
       testing::http_head_response(200, files),
       files,
       {"b3.dat", "a2.dat"},
       Message::kMissingFiles},
      {"no update",
       testing::http_head_response(200, "none"),
       "none",
       {"a3.dat"},
       Message::kNoUpdate},
      {"server says False",
       testing::http_head_response(200, "False"),
       "False",
       {},
       Message::kAccessFailed},
      {"probe fails", testing::http_head_response(404), "", {}, Message::kAccessFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir folder;
    CurrentDir in_folder(folder.path());
    for (const char* file : c.files) folder.write_file(file);
    ScriptServer bootstrap;
    ScriptServer base(ServerCert::kLocalhost);
    answer(bootstrap, base.url("/base"));
    answer(base, kSid);
    answer(base, "g1,First Game|g2,Second Game");
    base.reply(c.necessary_head);
    if (c.necessary_head.starts_with("HTTP/1.1 200"))
      base.reply(testing::http_response(200, c.necessary_body));
    UpdateRun run(u16("127.0.0.1:" + std::to_string(bootstrap.port())),
                  HttpTimeouts{2000ms, 2000ms});

    run.log_in();
    run.choose_and_check(0);

    EXPECT_EQ(run.view.status, text(c.outcome));
    EXPECT_TRUE(run.browser.urls.empty());
    EXPECT_EQ(base.requests().size(), c.necessary_head.starts_with("HTTP/1.1 200") ? 6u : 5u);
    // No case leaves necessary.txt in the folder.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "necessary.txt"));
  }
}

TEST_F(UpdateRunTest, TheGameListIsShownInOneBatchBeforeOk) {
  struct Case {
    const char* body;
    std::vector<std::u16string> items;
  };
  const Case cases[] = {
      {"g1,First Game|g2,Second Game", {u"First\u3000Game", u"Second\u3000Game"}},
      // Line breaks only: no entry, yet the empty list and OK are shown.
      {"\r\n\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ScriptServer bootstrap;
    ScriptServer base(ServerCert::kLocalhost);
    answer(bootstrap, base.url("/base"));
    answer(base, kSid);
    answer(base, c.body);
    UpdateRun run(u16("127.0.0.1:" + std::to_string(bootstrap.port())),
                  HttpTimeouts{2000ms, 2000ms});
    run.controller.start();
    // Clearing after start leaves only the login tick's view calls to compare.
    run.view.calls.clear();

    run.controller.tick();

    EXPECT_EQ(run.view.items, c.items);
    EXPECT_TRUE(run.view.list_visible);
    EXPECT_FALSE(run.view.multi_select);
    EXPECT_TRUE(run.view.ok_visible);
    // The list is shown and set to single choice before the items, which come
    // in one batch, OK after them.
    EXPECT_THAT(run.view.calls,
                ElementsAre("set_game_list_visible", "set_game_list_multi_select",
                            "add_game_list_items", "set_ok_button_visible", "set_status_text"));
    EXPECT_EQ(run.view.status, text(Message::kSelectGame));
  }
}

// "@base" stands for the base server's URL. Each answered query costs two requests, so a failed
// session id query means two base requests and a failed game list query means four.
TEST_F(UpdateRunTest, AFailedLoginStepEndsTheRun) {
  struct Case {
    const char* label;
    std::vector<std::string> bootstrap_bodies;
    std::vector<std::string> base_bodies;
    std::size_t base_requests;
  };
  const Case cases[] = {
      {"bootstrap False", {"False"}, {}, 0},
      {"session id False", {"@base"}, {"False"}, 2},
      {"game list False", {"@base"}, {kSid, "False"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptServer bootstrap;
    ScriptServer base(ServerCert::kLocalhost);
    for (const std::string& body : c.bootstrap_bodies) {
      answer(bootstrap, body == "@base" ? base.url("/base") : body);
    }
    for (const std::string& body : c.base_bodies) answer(base, body);
    UpdateRun run(u16("127.0.0.1:" + std::to_string(bootstrap.port())),
                  HttpTimeouts{2000ms, 2000ms});

    run.controller.start();
    for (int i = 0; i < 4; ++i) run.controller.tick();

    EXPECT_EQ(run.view.status, text(Message::kAccessFailed));
    EXPECT_FALSE(run.controller.state().login_done);
    EXPECT_FALSE(run.view.list_visible);
    EXPECT_FALSE(run.view.ok_visible);
    EXPECT_EQ(base.requests().size(), c.base_requests);
    EXPECT_TRUE(run.browser.urls.empty());
  }
}

// The second entry has no name, so the tick throws. The item shown before it stays, the ids end
// with an empty third one, select.txt stays in the folder, and later ticks send no request beyond
// the four login ones.
TEST_F(UpdateRunTest, AMalformedGameListLeavesTheRunWhereItFailed) {
  script_login("g1,First Game|g2|g3,Third");
  controller_.start();

  EXPECT_THROW(controller_.tick(), std::out_of_range);

  EXPECT_EQ(view_.status, text(Message::kAccessing));
  EXPECT_TRUE(view_.list_visible);
  EXPECT_THAT(view_.items, ElementsAre(u"First\u3000Game"));
  EXPECT_FALSE(view_.ok_visible);
  EXPECT_THAT(values_.game_ids, ElementsAre(u"g1", u"g2", u""));
  // The answer as it was split, its spaces standing in as "#".
  EXPECT_EQ(values_.response_text, u"g1,First#Game|g2|g3,Third");
  EXPECT_EQ(controller_.state().tick_state, TickState::kLoginStarted);
  EXPECT_FALSE(controller_.state().login_done);
  EXPECT_TRUE(std::filesystem::exists(game_.path() / "select.txt"));

  for (int i = 0; i < 3; ++i) controller_.tick();
  EXPECT_EQ(base_.requests().size(), 4u);
  EXPECT_EQ(view_.status, text(Message::kAccessing));
}

}  // namespace
}  // namespace updater
