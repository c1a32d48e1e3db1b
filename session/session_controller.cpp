#include "session/session_controller.h"

#include "protocol/server/game_list.h"
#include "session/messages.h"

namespace updater {

SessionController::SessionController(SessionValues& values, SessionView& view, SessionSteps& steps)
    : values_(values), view_(view), steps_(steps) {}

void SessionController::start() {
  values_.language_code = u"ja";
  view_.set_status_text(u"");
  view_.set_ok_button_visible(false);
  view_.set_game_list_visible(false);
  steps_.configure_http_client();
  view_.set_status_text(message_text(Message::kAccessing, values_.language_code));
  view_.set_close_button_text(message_text(Message::kCloseCaption, values_.language_code));
}

void SessionController::tick() {
  // The state moves on before a long step runs, so a step that fails or
  // raises is never run a second time.
  switch (state_.tick_state) {
    case TickState::kCreated:
      state_.tick_state = TickState::kLoginStarted;
      log_in();
      break;
    case TickState::kLoginStarted:
      if (state_.login_done && state_.game_confirmed) {
        view_.set_status_text(message_text(Message::kChecking, values_.language_code));
        state_.tick_state = TickState::kCheckAnnounced;
      }
      break;
    case TickState::kCheckAnnounced:
      state_.tick_state = TickState::kCheckStarted;
      run_query(&SessionSteps::check_installed_version);
      break;
    case TickState::kCheckStarted:
      break;
  }
}

void SessionController::log_in() {
  for (Query query : {&SessionSteps::query_base_url, &SessionSteps::query_session_id,
                      &SessionSteps::query_game_list}) {
    if (run_query(query) == kFailureAnswer) {
      view_.set_status_text(message_text(Message::kAccessFailed, values_.language_code));
      view_.announce_status();
      return;
    }
  }
  view_.set_status_text(message_text(Message::kSelectGame, values_.language_code));
  state_.login_done = true;
}

const std::u16string& SessionController::run_query(Query query) {
  // The one place that writes the last answer: what each step returned, or
  // the split answer of a game list whose decoding stopped.
  try {
    values_.response_text = (steps_.*query)();
  } catch (const GameListError& error) {
    values_.response_text = error.decoded().split_answer;
    throw;
  }
  return values_.response_text;
}

void SessionController::confirm_game() {
  const int index = view_.chosen_game_index();
  if (index < 0) return;
  values_.selected_game = values_.game_ids.at(static_cast<std::size_t>(index));
  state_.game_confirmed = true;
  view_.set_ok_button_visible(false);
  view_.set_game_list_visible(false);
}

}  // namespace updater
