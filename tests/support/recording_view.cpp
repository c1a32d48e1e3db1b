/*
 * Implements the recording test doubles. Each RecordingView setter appends its own name to `calls`
 * and then stores its value in a plain field, so a test can check both the end state and the order
 * of calls. The readers status_text and chosen_game_index log nothing.
 * RecordingPump::while_waiting counts waits, runs the test's hook and then reports whether
 * abandon() was called.
 */
#include "tests/support/recording_view.h"

#include <iterator>

#include "session/session_host.h"

namespace updater::testing {

void RecordingView::set_status_text(std::u16string_view text) {
  calls.emplace_back("set_status_text");
  status = text;
}

std::u16string RecordingView::status_text() const { return status; }

void RecordingView::set_game_list_visible(bool visible) {
  calls.emplace_back("set_game_list_visible");
  list_visible = visible;
}

void RecordingView::set_game_list_multi_select(bool multi) {
  calls.emplace_back("set_game_list_multi_select");
  multi_select = multi;
}

void RecordingView::add_game_list_item(std::u16string_view text) {
  calls.emplace_back("add_game_list_item");
  items.emplace_back(text);
}

void RecordingView::add_game_list_items(std::vector<std::u16string> texts) {
  calls.emplace_back("add_game_list_items");
  items.insert(items.end(), std::make_move_iterator(texts.begin()),
               std::make_move_iterator(texts.end()));
}

int RecordingView::chosen_game_index() const { return chosen_index; }

void RecordingView::set_ok_button_visible(bool visible) {
  calls.emplace_back("set_ok_button_visible");
  ok_visible = visible;
}

void RecordingView::set_close_button_text(std::u16string_view text) {
  calls.emplace_back("set_close_button_text");
  close_caption = text;
}

// The hook runs before the verdict is read, so a hook that calls abandon() ends this same wait.
WaitVerdict RecordingPump::while_waiting() {
  ++waits;
  if (during_wait) during_wait();
  return abandoned ? WaitVerdict::kAbandon : WaitVerdict::kGoOn;
}

void RecordingView::report_error(std::u16string_view message) {
  calls.emplace_back("report_error");
  errors.emplace_back(message);
}

// "attach" is logged before start() runs, so any calls the host makes while starting come after it
// in `calls`.
void RecordingView::attach(SessionHost& session_host) {
  calls.emplace_back("attach");
  host = &session_host;
  session_host.start();
}

int RecordingView::run() {
  calls.emplace_back("run");
  return run_status;
}

void RecordingView::terminate_application() {
  calls.emplace_back("terminate_application");
  ++terminate_calls;
}

// Copies the status as it is at this moment; an empty status still adds an entry.
void RecordingView::announce_status() { announced.push_back(status); }

}  // namespace updater::testing
