#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QWidget>

#include "protocol/http_client.h"
#include "protocol/session_values.h"
#include "session/instance_guard.h"
#include "session/session_controller.h"
#include "session/session_steps.h"
#include "session/session_view.h"

class QCloseEvent;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace updater {

inline constexpr std::chrono::milliseconds kTickInterval{1000};

// The updater's one window: status label, game list, OK and close buttons,
// the one-second timer that drives the session, and the HTTP client that
// every query of the session uses. It shows the session through SessionView
// and hands the ticks and clicks to the session controller.
class TForm1 : public QWidget, public SessionView {
 public:
  // Builds the session's steps once the window and its HTTP client exist.
  using StepsFactory =
      std::function<std::unique_ptr<SessionSteps>(SessionValues&, SessionView&, HttpClient&)>;

  // Creates the controls, arms Timer1 and runs the start sequence; the window
  // is not shown yet. `values` and `guard` must outlive the window.
  TForm1(SessionValues& values, InstanceGuard& guard, const StepsFactory& make_steps,
         std::chrono::milliseconds tick_interval = kTickInterval, QWidget* parent = nullptr);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The handlers bound to the controls; each runs inside the error report.
  void Timer1Timer();
  void Button1Click();
  void Button2Click();
  void Label2Click();

  // SessionView
  void SetStatusText(std::u16string_view text) override;
  std::u16string GetStatusText() const override;
  void SetGameListVisible(bool visible) override;
  void SetGameListMultiSelect(bool multi_select) override;
  void AddGameListItem(std::u16string_view text) override;
  int GetGameListItemIndex() const override;
  void SetOkButtonVisible(bool visible) override;
  void SetCloseButtonText(std::u16string_view text) override;
  void TerminateApplication() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();

  // Children of the window, in creation order, which is also their stacking
  // order: a later control is drawn above an earlier one.
  QPushButton* Button1;
  QLabel* Label1;
  QLabel* Label2;
  QListWidget* ListBox1;
  QPushButton* Button2;
  QTimer* Timer1;

  // Declared before the steps that keep a reference to it.
  HttpClient IdHTTP1;
  std::unique_ptr<SessionSteps> steps_;
  SessionController controller_;
};

}  // namespace updater
