#include "session/session_controller.h"

#include "session/messages.h"

namespace updater {

SessionController::SessionController(SessionValues& values, SessionView& view, SessionSteps& steps,
                                     InstanceGuard& guard)
    : values_(values), view_(view), steps_(steps), guard_(guard) {}

void SessionController::start() {
  values_.language_code = u"ja";
  view_.set_status_text(u"");
  view_.set_ok_button_visible(false);
  view_.set_game_list_visible(false);
  steps_.configure_http_client();
  if (guard_.acquire()) {
    view_.set_status_text(message_text(Message::kAccessing, values_.language_code));
  } else {
    view_.terminate_application();
  }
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
      steps_.check_installed_version();
      break;
    case TickState::kCheckStarted:
      break;
  }
}

void SessionController::log_in() {
  state_.step_ok = true;
  using Step = std::u16string (SessionSteps::*)();
  for (Step step : {&SessionSteps::query_base_url, &SessionSteps::query_session_id,
                    &SessionSteps::query_game_list}) {
    values_.response_text = (steps_.*step)();
    if (values_.response_text == kFailureAnswer) {
      view_.set_status_text(message_text(Message::kAccessFailed, values_.language_code));
      view_.announce_status();
      state_.step_ok = false;
      return;
    }
  }
  view_.set_status_text(message_text(Message::kSelectGame, values_.language_code));
  state_.login_done = true;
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
