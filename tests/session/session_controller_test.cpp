#include "session/session_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/messages.h"
#include "tests/support/recording_view.h"

namespace updater {
namespace {

using testing::RecordingView;

struct FakeSteps : SessionSteps {
  std::vector<std::string> calls;
  std::u16string url_ssl = u"https://base.example";
  std::u16string sid = u"S1";
  // Runs inside get_select_games; by default it fills the list as the real query would.
  std::function<std::u16string()> select_games;
  std::function<void()> check = [] {};

  void configure_http_client() override { calls.emplace_back("configure_http_client"); }
  std::u16string get_url_ssl() override {
    calls.emplace_back("get_url_ssl");
    return url_ssl;
  }
  std::u16string get_sid() override {
    calls.emplace_back("get_sid");
    return sid;
  }
  std::u16string get_select_games() override {
    calls.emplace_back("get_select_games");
    return select_games();
  }
  void Enable_Check() override {
    calls.emplace_back("Enable_Check");
    check();
  }
};

struct FakeGuard : InstanceGuard {
  bool free = true;
  int calls = 0;
  // Where the call is logged too, to check its place among the steps.
  std::vector<std::string>* log = nullptr;
  bool AcquireInstanceGuard() override {
    ++calls;
    if (log != nullptr) log->emplace_back("AcquireInstanceGuard");
    return free;
  }
};

class SessionControllerTest : public ::testing::Test {
 protected:
  SessionControllerTest() {
    guard.log = &steps.calls;
    steps.select_games = [this] {
      view.SetGameListVisible(true);
      view.SetGameListMultiSelect(false);
      values.GameIds = {u"g1", u"g2", u"g3"};
      for (auto name : {u"First", u"Second", u"Third"}) view.AddGameListItem(name);
      view.SetOkButtonVisible(true);
      return std::u16string(u"g1,First|g2,Second|g3,Third");
    };
  }

  std::u16string msg(Message message) const { return message_text(message, u"ja"); }

  // Created, logged in, third game chosen and confirmed.
  void confirm_third_game() {
    controller.FormCreate();
    controller.Timer1Timer();
    view.chosen_index = 2;
    controller.Button2Click();
  }

  SessionValues values;
  RecordingView view;
  FakeSteps steps;
  FakeGuard guard;
  SessionController controller{values, view, steps, guard};
};

TEST_F(SessionControllerTest, StartSequenceSetsLanguageHidesControlsAndShowsAccessing) {
  controller.FormCreate();
  EXPECT_EQ(values.LanguageCode, u"ja");
  EXPECT_EQ(view.status, msg(Message::MsgAccessing));
  EXPECT_EQ(view.close_caption, u"閉じる");
  EXPECT_FALSE(view.list_visible);
  EXPECT_FALSE(view.ok_visible);
  EXPECT_EQ(view.terminate_calls, 0);
  EXPECT_EQ(guard.calls, 1);
  EXPECT_EQ(steps.calls,
            (std::vector<std::string>{"configure_http_client", "AcquireInstanceGuard"}));
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"SetStatusText", "SetOkButtonVisible", "SetGameListVisible",
                                      "SetStatusText", "SetCloseButtonText"}));
  EXPECT_EQ(values.TickState, 0);
}

TEST_F(SessionControllerTest, RefusedGuardTerminatesWithEmptyStatusAndSetsCaption) {
  guard.free = false;
  controller.FormCreate();
  EXPECT_EQ(view.status, u"");
  EXPECT_EQ(view.close_caption, u"閉じる");
  EXPECT_EQ(view.terminate_calls, 1);
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"SetStatusText", "SetOkButtonVisible", "SetGameListVisible",
                                      "TerminateApplication", "SetCloseButtonText"}));
  EXPECT_EQ(steps.calls,
            (std::vector<std::string>{"configure_http_client", "AcquireInstanceGuard"}));
}

TEST_F(SessionControllerTest, FullRunFollowsTheTickTable) {
  controller.FormCreate();
  controller.Timer1Timer();
  EXPECT_EQ(values.TickState, 3);
  EXPECT_TRUE(values.LoginDone);
  EXPECT_EQ(view.status, msg(Message::MsgSelectGame));
  EXPECT_EQ(values.ResponseText, u"g1,First|g2,Second|g3,Third");

  // Waiting for a game: ticks change nothing.
  for (int i = 0; i < 3; ++i) controller.Timer1Timer();
  EXPECT_EQ(values.TickState, 3);
  EXPECT_EQ(view.status, msg(Message::MsgSelectGame));

  view.chosen_index = 2;
  controller.Button2Click();
  EXPECT_EQ(values.SelectedGame, u"g3");
  EXPECT_TRUE(values.Button2Pushed);
  EXPECT_FALSE(view.ok_visible);
  EXPECT_FALSE(view.list_visible);
  EXPECT_EQ(view.status, msg(Message::MsgSelectGame));
  EXPECT_EQ(view.calls.end()[-2], "SetOkButtonVisible");
  EXPECT_EQ(view.calls.end()[-1], "SetGameListVisible");

  controller.Timer1Timer();
  EXPECT_EQ(values.TickState, 5);
  EXPECT_EQ(view.status, msg(Message::MsgChecking));
  EXPECT_EQ(steps.calls.back(), "get_select_games");

  controller.Timer1Timer();
  EXPECT_EQ(values.TickState, 7);
  for (int i = 0; i < 5; ++i) controller.Timer1Timer();
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"configure_http_client", "AcquireInstanceGuard",
                                                   "get_url_ssl", "get_sid", "get_select_games",
                                                   "Enable_Check"}));
  EXPECT_EQ(values.TickState, 7);
}

TEST_F(SessionControllerTest, OkWithoutAChosenGameChangesNothing) {
  controller.FormCreate();
  controller.Timer1Timer();
  const auto calls_before = view.calls.size();
  controller.Button2Click();
  EXPECT_FALSE(values.Button2Pushed);
  EXPECT_EQ(values.SelectedGame, u"");
  EXPECT_TRUE(view.list_visible);
  EXPECT_TRUE(view.ok_visible);
  EXPECT_EQ(view.calls.size(), calls_before);
  controller.Timer1Timer();
  EXPECT_EQ(values.TickState, 3);
}

TEST_F(SessionControllerTest, OkBeforeLoginFinishedWaitsForLogin) {
  // Only Button2Pushed set: the check must not start.
  values.GameIds = {u"g1"};
  controller.FormCreate();
  values.TickState = 3;  // as after a login that raised
  view.chosen_index = 0;
  controller.Button2Click();
  controller.Timer1Timer();
  EXPECT_EQ(values.TickState, 3);
  EXPECT_EQ(view.status, msg(Message::MsgAccessing));
}

struct FailedStep {
  const char* name;
  std::vector<std::string> steps_called;
};

void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class LoginFailureTest : public SessionControllerTest,
                         public ::testing::WithParamInterface<FailedStep> {};

TEST_P(LoginFailureTest, FalseStopsTheSequenceForGood) {
  const std::string failing = GetParam().name;
  if (failing == "get_url_ssl") steps.url_ssl = u"False";
  if (failing == "get_sid") steps.sid = u"False";
  if (failing == "get_select_games") steps.select_games = [] { return std::u16string(u"False"); };

  controller.FormCreate();
  for (int i = 0; i < 4; ++i) controller.Timer1Timer();

  std::vector<std::string> expected{"configure_http_client", "AcquireInstanceGuard"};
  expected.insert(expected.end(), GetParam().steps_called.begin(), GetParam().steps_called.end());
  EXPECT_EQ(steps.calls, expected);
  EXPECT_EQ(view.status, msg(Message::MsgAccessFailed));
  EXPECT_FALSE(values.LoginDone);
  EXPECT_FALSE(values.StepOk);
  EXPECT_EQ(values.ResponseText, u"False");
  EXPECT_EQ(values.TickState, 3);
  EXPECT_FALSE(view.ok_visible);
}

INSTANTIATE_TEST_SUITE_P(EachLoginStep, LoginFailureTest,
                         ::testing::Values(FailedStep{"get_url_ssl", {"get_url_ssl"}},
                                           FailedStep{"get_sid", {"get_url_ssl", "get_sid"}},
                                           FailedStep{
                                               "get_select_games",
                                               {"get_url_ssl", "get_sid", "get_select_games"}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SessionControllerTest, AnythingButExactFalseCountsAsSuccess) {
  for (std::u16string answer : {u"false", u"False ", u" False", u"FALSE", u""}) {
    SessionValues fresh;
    RecordingView fresh_view;
    FakeSteps fresh_steps;
    fresh_steps.sid = answer;
    fresh_steps.select_games = [] { return std::u16string(); };
    FakeGuard fresh_guard;
    SessionController session(fresh, fresh_view, fresh_steps, fresh_guard);
    session.FormCreate();
    session.Timer1Timer();
    EXPECT_TRUE(fresh.LoginDone);
    EXPECT_EQ(fresh_view.status, msg(Message::MsgSelectGame));
  }
}

TEST_F(SessionControllerTest, ErrorInLoginEscapesAndLeavesStateThree) {
  steps.sid = u"S1";
  steps.select_games = [this]() -> std::u16string {
    view.SetGameListVisible(true);
    view.AddGameListItem(u"First");
    throw std::out_of_range("game list entry 2 has no name");
  };
  controller.FormCreate();
  EXPECT_THROW(controller.Timer1Timer(), std::out_of_range);
  EXPECT_EQ(values.TickState, 3);
  EXPECT_FALSE(values.LoginDone);
  EXPECT_EQ(view.status, msg(Message::MsgAccessing));
  EXPECT_TRUE(view.list_visible);
  EXPECT_FALSE(view.ok_visible);

  for (int i = 0; i < 3; ++i) controller.Timer1Timer();
  EXPECT_EQ(steps.calls, (std::vector<std::string>{"configure_http_client", "AcquireInstanceGuard",
                                                   "get_url_ssl", "get_sid", "get_select_games"}));
}

TEST_F(SessionControllerTest, ErrorInCheckEscapesAndLeavesCheckingForGood) {
  steps.check = [] { throw std::runtime_error("connection reset"); };
  confirm_third_game();
  controller.Timer1Timer();
  EXPECT_THROW(controller.Timer1Timer(), std::runtime_error);
  EXPECT_EQ(values.TickState, 7);
  EXPECT_EQ(view.status, msg(Message::MsgChecking));
  controller.Timer1Timer();
  EXPECT_EQ(std::count(steps.calls.begin(), steps.calls.end(), "Enable_Check"), 1);
}

TEST_F(SessionControllerTest, AnotherLanguageCodeGivesEnglishTexts) {
  controller.FormCreate();
  values.LanguageCode = u"en";
  steps.url_ssl = u"False";
  controller.Timer1Timer();
  EXPECT_EQ(view.status, u"Access failed. Please check the status of the network.");

  SessionValues other;
  RecordingView other_view;
  FakeSteps other_steps;
  other_steps.select_games = [] { return std::u16string(u"g1,A"); };
  other.GameIds = {u"g1"};
  FakeGuard other_guard;
  SessionController session(other, other_view, other_steps, other_guard);
  session.FormCreate();
  other.LanguageCode = u"JA";
  session.Timer1Timer();
  EXPECT_EQ(other_view.status, u"Please select the game you want to update.");
  other_view.chosen_index = 0;
  session.Button2Click();
  session.Timer1Timer();
  EXPECT_EQ(other_view.status, u"It is checking whether necessary files exist...");
}

}  // namespace
}  // namespace updater
