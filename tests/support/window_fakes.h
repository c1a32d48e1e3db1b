#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/instance_guard.h"
#include "session/messages.h"
#include "session/session_host.h"
#include "session/session_steps.h"
#include "session/session_view.h"

// The fakes that the tests of both windows share.
namespace updater::testing {

// The session's steps without a server: the login answers are scripted, the
// game-list query fills the list as the real one does, and each step counts
// its calls.
struct FakeSteps : SessionSteps {
  FakeSteps(SessionValues& session_values, SessionView& session_view)
      : values(session_values), view(session_view) {}

  void configure_http_client() override { ++configure_calls; }
  void prepare_http_client() override {
    ++prepare_calls;
    if (on_prepare) on_prepare();
  }
  std::u16string query_base_url() override {
    ++base_url_calls;
    if (base_url_error) base_url_error();
    return base_url_answer;
  }
  std::u16string query_session_id() override {
    ++session_id_calls;
    return u"S1";
  }
  std::u16string query_game_list() override {
    ++game_list_calls;
    values.game_ids = ids;
    if (list_shown_before_items) view.set_game_list_visible(true);
    view.set_game_list_multi_select(false);
    view.add_game_list_items(names);
    view.set_game_list_visible(true);
    view.set_ok_button_visible(true);
    return u"ok";
  }
  std::u16string check_installed_version() override {
    ++check_calls;
    view.set_status_text(check_outcome.empty()
                             ? message_text(Message::kUpToDate, values.language_code)
                             : check_outcome);
    view.announce_status();  // as the real check does once its outcome is shown
    return u"g1.exe";
  }

  // The server's queries; configuring and preparing the client send nothing.
  int calls() const { return base_url_calls + session_id_calls + game_list_calls + check_calls; }

  SessionValues& values;
  SessionView& view;
  std::u16string base_url_answer = u"https://127.0.0.1:8443";
  std::function<void()> base_url_error;
  std::u16string check_outcome;  // empty: up to date
  // Runs inside prepare_http_client, to see what the window had done by then.
  std::function<void()> on_prepare;
  std::vector<std::u16string> ids = {u"g1", u"g2", u"g3"};
  std::vector<std::u16string> names = {u"星の庭", u"Second Game", u"三番目のゲーム"};
  // The list may appear empty and be filled afterwards, as the real query does.
  bool list_shown_before_items = false;
  int configure_calls = 0;
  int prepare_calls = 0;
  int base_url_calls = 0;
  int session_id_calls = 0;
  int game_list_calls = 0;
  int check_calls = 0;
};

// Makes FakeSteps, leaves the one made in `made` and hands it to `set_up`
// before the host uses it.
inline SessionStepsFactory fake_steps_factory(FakeSteps*& made,
                                              std::function<void(FakeSteps&)> set_up = {}) {
  return
      [&made, set_up = std::move(set_up)](SessionValues& values, SessionView& view, HttpClient&) {
        auto steps = std::make_unique<FakeSteps>(values, view);
        if (set_up) set_up(*steps);
        made = steps.get();
        return steps;
      };
}

// A guard that counts its calls and lets the copy run while `free`.
struct CountingGuard : InstanceGuard {
  bool free = true;
  int calls = 0;
  bool acquire() override {
    ++calls;
    return free;
  }
};

// A window with its session host attached, as the program wires them: the
// window first, then the host over it, then the start sequence. The host goes
// before the window.
template <typename Window>
struct HostedWindow {
  template <typename... WindowArguments>
  HostedWindow(SessionValues& values, const SessionStepsFactory& make_steps,
               std::chrono::milliseconds tick_interval, WindowArguments&&... arguments)
      : window(std::forward<WindowArguments>(arguments)...),
        host(values, window, make_steps, tick_interval) {
    window.attach(host);
  }

  Window window;
  SessionHost host;
};

}  // namespace updater::testing
