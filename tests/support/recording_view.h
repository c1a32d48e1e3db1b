#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_window.h"

namespace updater::testing {

// An event pump that counts what the host asks of it; `during_wait` runs on
// each wait, as the window's events would.
class RecordingPump : public EventPump {
 public:
  WaitVerdict while_waiting() override;
  void step_ended() override { ++step_ended_calls; }
  void abandon() override { abandoned = true; }

  std::function<void()> during_wait;
  int waits = 0;
  int step_ended_calls = 0;
  bool abandoned = false;
};

// A SessionWindow that keeps the window's state in plain fields and logs every
// call, so a test can check both the end state and the order of operations.
class RecordingView : public SessionWindow {
 public:
  EventPump& event_pump() override { return pump; }
  void report_error(std::u16string_view message) override;
  void attach(SessionHost& host) override;
  int run() override;

  void set_status_text(std::u16string_view text) override;
  std::u16string status_text() const override;
  void set_game_list_visible(bool visible) override;
  void set_game_list_multi_select(bool multi_select) override;
  void add_game_list_item(std::u16string_view text) override;
  void add_game_list_items(std::vector<std::u16string> texts) override;
  int chosen_game_index() const override;
  void set_ok_button_visible(bool visible) override;
  void set_close_button_text(std::u16string_view text) override;
  void terminate_application() override;
  void announce_status() override;

  std::u16string status;
  std::u16string close_caption;
  bool list_visible = true;  // a fresh window shows its controls until told otherwise
  bool multi_select = true;
  bool ok_visible = true;
  std::vector<std::u16string> items;
  int chosen_index = -1;
  int terminate_calls = 0;
  // The status at each announce_status() call (kept out of `calls`).
  std::vector<std::u16string> announced;
  // One entry per call, e.g. "set_status_text", "add_game_list_items".
  std::vector<std::string> calls;

  RecordingPump pump;
  // The messages given to the error report, in order.
  std::vector<std::u16string> errors;
  SessionHost* host = nullptr;
  // What run() returns.
  int run_status = 0;
};

}  // namespace updater::testing
