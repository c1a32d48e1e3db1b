#include "session/session_controller.h"

#include "session/messages.h"

namespace updater {

SessionController::SessionController(SessionValues& values, SessionView& view, SessionSteps& steps,
                                     InstanceGuard& guard)
    : values_(values), view_(view), steps_(steps), guard_(guard) {}

void SessionController::FormCreate() {
  values_.LanguageCode = u"ja";
  view_.SetStatusText(u"");
  view_.SetOkButtonVisible(false);
  view_.SetGameListVisible(false);
  steps_.configure_http_client();
  if (guard_.AcquireInstanceGuard()) {
    view_.SetStatusText(message_text(Message::MsgAccessing, values_.LanguageCode));
  } else {
    view_.TerminateApplication();
  }
  view_.SetCloseButtonText(message_text(Message::CaptionClose, values_.LanguageCode));
}

void SessionController::Timer1Timer() {
  // The state moves on before a long step runs, so a step that fails or
  // raises is never run a second time.
  switch (values_.TickState) {
    case 0:
      values_.TickState = 3;
      Login();
      break;
    case 3:
      if (values_.LoginDone && values_.Button2Pushed) {
        view_.SetStatusText(message_text(Message::MsgChecking, values_.LanguageCode));
        values_.TickState = 5;
      }
      break;
    case 5:
      values_.TickState = 7;
      steps_.Enable_Check();
      break;
    default:
      break;
  }
}

void SessionController::Login() {
  values_.StepOk = true;
  using Step = std::u16string (SessionSteps::*)();
  for (Step step : {&SessionSteps::get_url_ssl, &SessionSteps::get_sid,
                    &SessionSteps::get_select_games}) {
    values_.ResponseText = (steps_.*step)();
    if (values_.ResponseText == kFalse) {
      view_.SetStatusText(message_text(Message::MsgAccessFailed, values_.LanguageCode));
      values_.StepOk = false;
      return;
    }
  }
  view_.SetStatusText(message_text(Message::MsgSelectGame, values_.LanguageCode));
  values_.LoginDone = true;
}

void SessionController::Button2Click() {
  const int index = view_.GetGameListItemIndex();
  if (index < 0) return;
  values_.SelectedGame = values_.GameIds.at(static_cast<std::size_t>(index));
  values_.Button2Pushed = true;
  view_.SetOkButtonVisible(false);
  view_.SetGameListVisible(false);
}

}  // namespace updater
