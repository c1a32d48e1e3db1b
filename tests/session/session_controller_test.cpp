/*
 * Drives a SessionController tick by tick over a RecordingView and a FakeSteps whose answers each
 * test can change, then checks the status texts, the order of step calls and the tick state.
 * start() configures the client and shows the accessing text. The first tick runs the three login
 * queries. confirm_game() records the chosen id, the next tick announces the check, and the tick
 * after that runs it. An exact "False" from a login query stops the sequence for good. An
 * exception from a step escapes tick() and leaves the tick state as it was, so later ticks do not
 * run that step again.
 */
#include "session/session_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/server/game_list.h"
#include "session/messages.h"
#include "session/session_state.h"
#include "tests/support/recording_view.h"

namespace updater {
namespace {

using testing::RecordingView;

// Answers each SessionSteps query from a field the test may replace and logs every call by name,
// so a test can compare the whole order of steps with one expected vector.
struct FakeSteps : SessionSteps {
  std::vector<std::string> calls;
  // Both default answers differ from the exact text u"False", so login goes through unless a test
  // sets one of them to it.
  std::u16string base_url_answer = u"https://base.example";
  std::u16string session_id_answer = u"S1";
  // Runs inside query_game_list; by default it fills the list as the real query would.
  std::function<std::u16string()> game_list;
  // Runs before check_answer is returned, so a test can make the check throw after the call has
  // already been logged.
  std::function<void()> check = [] {};
  std::u16string check_answer = u"a.exe|b.exe";

  void configure_http_client() override { calls.emplace_back("configure_http_client"); }
  void prepare_http_client() override { calls.emplace_back("prepare_http_client"); }
  std::u16string query_base_url() override {
    calls.emplace_back("query_base_url");
    return base_url_answer;
  }
  std::u16string query_session_id() override {
    calls.emplace_back("query_session_id");
    return session_id_answer;
  }
  // Whatever game_list returns becomes the query's answer, while the lambda itself changes the
  // view and the values as a side effect.
  std::u16string query_game_list() override {
    calls.emplace_back("query_game_list");
    return game_list();
  }
  std::u16string check_installed_version() override {
    calls.emplace_back("check_installed_version");
    check();
    return check_answer;
  }
};

class SessionControllerTest : public ::testing::Test {
 protected:
  // Fills three ids, shows a single-choice list with three names and then OK, and returns the
  // joined text, so chosen_index 2 later maps to g3.
  SessionControllerTest() {
    steps.game_list = [this] {
      view.set_game_list_visible(true);
      view.set_game_list_multi_select(false);
      values.game_ids = {u"g1", u"g2", u"g3"};
      view.add_game_list_items({u"First", u"Second", u"Third"});
      view.set_ok_button_visible(true);
      return std::u16string(u"g1,First|g2,Second|g3,Third");
    };
  }

  // Texts are taken for "ja", the language code start() stores in the values.
  std::u16string msg(Message message) const { return message_text(message, u"ja"); }

  // Created, logged in, third game chosen and confirmed.
  void confirm_third_game() {
    // One tick after start finishes the login with the fixture's list, and index 2 then picks
    // game_ids[2], which is g3.
    controller.start();
    controller.tick();
    view.chosen_index = 2;
    controller.confirm_game();
  }

  // The controller is declared last so the values, view and steps it holds references to are built
  // before it and destroyed after it.
  SessionValues values;
  RecordingView view;
  FakeSteps steps;
  SessionController controller{values, view, steps};
};

// The status is set twice, and the second write is the accessing text. Of the steps, only
// configure_http_client runs before the first tick.
TEST_F(SessionControllerTest, StartSequenceSetsLanguageHidesControlsAndShowsAccessing) {
  controller.start();
  EXPECT_EQ(values.language_code, u"ja");
  EXPECT_EQ(view.status, msg(Message::kAccessing));
  EXPECT_EQ(view.close_caption, u"閉じる");
  EXPECT_FALSE(view.list_visible);
  EXPECT_FALSE(view.ok_visible);
  EXPECT_EQ(view.terminate_calls, 0);
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"configure_http_client"}));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"set_status_text", "set_ok_button_visible",
                                                  "set_game_list_visible", "set_status_text",
                                                  "set_close_button_text"}));
  EXPECT_EQ(controller.state().tick_state, TickState::kCreated);
}

// Tick table as traced here: kCreated runs the login into kLoginStarted, ticks there wait for a
// confirmed game, then a tick announces the check (kCheckAnnounced) without calling a step, and
// the next one runs it (kCheckStarted), after which ticks do nothing.
TEST_F(SessionControllerTest, FullRunFollowsTheTickTable) {
  controller.start();
  controller.tick();
  EXPECT_EQ(controller.state().tick_state, TickState::kLoginStarted);
  EXPECT_TRUE(controller.state().login_done);
  EXPECT_EQ(view.status, msg(Message::kSelectGame));
  EXPECT_EQ(values.response_text, u"g1,First|g2,Second|g3,Third");

  // Waiting for a game: ticks change nothing.
  for (int i = 0; i < 3; ++i) controller.tick();
  EXPECT_EQ(controller.state().tick_state, TickState::kLoginStarted);
  EXPECT_EQ(view.status, msg(Message::kSelectGame));

  view.chosen_index = 2;
  controller.confirm_game();
  EXPECT_EQ(values.selected_game, u"g3");
  EXPECT_TRUE(controller.state().game_confirmed);
  EXPECT_FALSE(view.ok_visible);
  EXPECT_FALSE(view.list_visible);
  EXPECT_EQ(view.status, msg(Message::kSelectGame));
  // confirm_game ends by hiding OK and then the list, and leaves the status text unchanged.
  EXPECT_EQ(view.calls.end()[-2], "set_ok_button_visible");
  EXPECT_EQ(view.calls.end()[-1], "set_game_list_visible");

  controller.tick();
  EXPECT_EQ(controller.state().tick_state, TickState::kCheckAnnounced);
  EXPECT_EQ(view.status, msg(Message::kChecking));
  // The announcing tick calls no step, so the last logged call is still the login's.
  EXPECT_EQ(steps.calls.back(), "query_game_list");

  controller.tick();
  EXPECT_EQ(controller.state().tick_state, TickState::kCheckStarted);
  EXPECT_EQ(values.response_text, u"a.exe|b.exe");
  // Five more ticks in kCheckStarted add no call, as the full log below shows.
  for (int i = 0; i < 5; ++i) controller.tick();
  EXPECT_EQ(steps.calls,
            (std::vector<std::string>{"configure_http_client", "query_base_url", "query_session_id",
                                      "query_game_list", "check_installed_version"}));
  EXPECT_EQ(controller.state().tick_state, TickState::kCheckStarted);
  // Progress texts and the prompt are not announced; the outcome is the
  // check's to announce.
  EXPECT_TRUE(view.announced.empty());
}

// With no index chosen, confirm_game records no id and makes no view call at all, and the next
// tick still waits in kLoginStarted.
TEST_F(SessionControllerTest, OkWithoutAChosenGameChangesNothing) {
  controller.start();
  controller.tick();
  const auto calls_before = view.calls.size();
  controller.confirm_game();
  EXPECT_FALSE(controller.state().game_confirmed);
  EXPECT_EQ(values.selected_game, u"");
  EXPECT_TRUE(view.list_visible);
  EXPECT_TRUE(view.ok_visible);
  EXPECT_EQ(view.calls.size(), calls_before);
  controller.tick();
  EXPECT_EQ(controller.state().tick_state, TickState::kLoginStarted);
}

// The login throws after storing one id, so login_done stays false. Choosing index 0 then sets
// only game_confirmed, and the next tick neither starts the check nor changes the status.
TEST_F(SessionControllerTest, OkBeforeLoginFinishedWaitsForLogin) {
  // Only game_confirmed set: the check must not start.
  steps.game_list = [this]() -> std::u16string {
    values.game_ids = {u"g1"};
    throw std::out_of_range("game list entry 2 has no name");
  };
  controller.start();
  EXPECT_THROW(controller.tick(), std::out_of_range);  // a login that raised
  view.chosen_index = 0;
  controller.confirm_game();
  controller.tick();
  EXPECT_EQ(controller.state().tick_state, TickState::kLoginStarted);
  EXPECT_EQ(view.status, msg(Message::kAccessing));
}

// Names the query that answers "False" and lists the queries expected in the log, in order, up to
// and including it.
struct FailedStep {
  const char* name;
  std::vector<std::string> steps_called;
};

// Lets gtest print the parameter by its step name.
void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class LoginFailureTest : public SessionControllerTest,
                         public ::testing::WithParamInterface<FailedStep> {};

// After four ticks no query past the failing one has run. The failure text is shown and announced
// once, response_text keeps "False", and the state stays kLoginStarted.
TEST_P(LoginFailureTest, FalseStopsTheSequenceForGood) {
  const std::string failing = GetParam().name;
  if (failing == "query_base_url") steps.base_url_answer = u"False";
  if (failing == "query_session_id") steps.session_id_answer = u"False";
  // Replacing the fixture's lambda also means the list and OK are never shown.
  if (failing == "query_game_list") steps.game_list = [] { return std::u16string(u"False"); };

  controller.start();
  for (int i = 0; i < 4; ++i) controller.tick();

  std::vector<std::string> expected{"configure_http_client"};
  expected.insert(expected.end(), GetParam().steps_called.begin(), GetParam().steps_called.end());
  EXPECT_EQ(steps.calls, expected);
  EXPECT_EQ(view.status, msg(Message::kAccessFailed));
  EXPECT_EQ(view.announced, std::vector<std::u16string>{msg(Message::kAccessFailed)});
  EXPECT_FALSE(controller.state().login_done);
  EXPECT_EQ(values.response_text, u"False");
  EXPECT_EQ(controller.state().tick_state, TickState::kLoginStarted);
  EXPECT_FALSE(view.ok_visible);
}

// The last argument names each instance after its failing step.
INSTANTIATE_TEST_SUITE_P(
    EachLoginStep, LoginFailureTest,
    ::testing::Values(FailedStep{"query_base_url", {"query_base_url"}},
                      FailedStep{"query_session_id", {"query_base_url", "query_session_id"}},
                      FailedStep{"query_game_list",
                                 {"query_base_url", "query_session_id", "query_game_list"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Only the exact text u"False" fails: other cases, spaces around it and the empty text all pass.
// Each pass builds its own controller, so nothing carries over, and an empty game list answer
// counts as success as well.
TEST_F(SessionControllerTest, AnythingButExactFalseCountsAsSuccess) {
  for (std::u16string answer : {u"false", u"False ", u" False", u"FALSE", u""}) {
    SessionValues fresh;
    RecordingView fresh_view;
    FakeSteps fresh_steps;
    fresh_steps.session_id_answer = answer;
    fresh_steps.game_list = [] { return std::u16string(); };
    SessionController session(fresh, fresh_view, fresh_steps);
    session.start();
    session.tick();
    EXPECT_TRUE(session.state().login_done);
    EXPECT_EQ(fresh_view.status, msg(Message::kSelectGame));
  }
}

// View changes the query made before throwing stay in place (the list is visible and holds one
// item), while OK stays hidden and the status keeps the accessing text. Three later ticks make no
// further query.
TEST_F(SessionControllerTest, ErrorInLoginEscapesAndLeavesStateThree) {
  steps.session_id_answer = u"S1";
  steps.game_list = [this]() -> std::u16string {
    view.set_game_list_visible(true);
    view.add_game_list_item(u"First");
    throw std::out_of_range("game list entry 2 has no name");
  };
  controller.start();
  EXPECT_THROW(controller.tick(), std::out_of_range);
  EXPECT_EQ(controller.state().tick_state, TickState::kLoginStarted);
  EXPECT_FALSE(controller.state().login_done);
  EXPECT_EQ(view.status, msg(Message::kAccessing));
  EXPECT_TRUE(view.list_visible);
  EXPECT_FALSE(view.ok_visible);

  for (int i = 0; i < 3; ++i) controller.tick();
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"configure_http_client", "query_base_url",
                                                   "query_session_id", "query_game_list"}));
}

// Even though the query throws, the split answer carried by GameListError becomes response_text.
TEST_F(SessionControllerTest, AGameListThatStopsDecodingLeavesItsSplitAnswerAsTheLastAnswer) {
  steps.game_list = []() -> std::u16string {
    GameList decoded;
    decoded.ids = {u"g1", u""};
    decoded.names = {u"First"};
    decoded.split_answer = u"g1,First|g2";
    throw GameListError("game list entry 2 has no name", "no name", decoded);
  };
  controller.start();
  EXPECT_THROW(controller.tick(), GameListError);
  EXPECT_EQ(values.response_text, u"g1,First|g2");
  EXPECT_FALSE(controller.state().login_done);
}

// The check throws on the tick after the announcement. response_text keeps the game list's answer,
// and a later tick does not run the check again.
TEST_F(SessionControllerTest, ErrorInCheckEscapesAndLeavesCheckingForGood) {
  steps.check = [] { throw std::runtime_error("connection reset"); };
  confirm_third_game();
  controller.tick();
  EXPECT_THROW(controller.tick(), std::runtime_error);
  EXPECT_EQ(values.response_text, u"g1,First|g2,Second|g3,Third");
  EXPECT_EQ(controller.state().tick_state, TickState::kCheckStarted);
  EXPECT_EQ(view.status, msg(Message::kChecking));
  controller.tick();
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "check_installed_version"), 1);
}

// The language code is changed after start, and each text follows the value current when it is
// shown. Both "en" and the upper-case "JA" give English, so the match is case-sensitive.
TEST_F(SessionControllerTest, AnotherLanguageCodeGivesEnglishTexts) {
  controller.start();
  values.language_code = u"en";
  steps.base_url_answer = u"False";
  controller.tick();
  EXPECT_EQ(view.status, u"Access failed. Please check the status of the network.");

  SessionValues other;
  RecordingView other_view;
  FakeSteps other_steps;
  other_steps.game_list = [] { return std::u16string(u"g1,A"); };
  // This lambda only returns text, so the id is put in directly for confirm_game at index 0 to
  // find g1.
  other.game_ids = {u"g1"};
  SessionController session(other, other_view, other_steps);
  session.start();
  other.language_code = u"JA";
  session.tick();
  EXPECT_EQ(other_view.status, u"Please select the game you want to update.");
  other_view.chosen_index = 0;
  session.confirm_game();
  session.tick();
  EXPECT_EQ(other_view.status, u"It is checking whether necessary files exist...");
}

}  // namespace
}  // namespace updater
