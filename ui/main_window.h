#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/instance_guard.h"
#include "session/session_controller.h"
#include "session/session_state.h"
#include "session/session_steps.h"
#include "session/session_view.h"
#include "ui/event_pump.h"
#include "ui/window_layout.h"

class QCloseEvent;
class QKeyEvent;
class QPaintEvent;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace updater {

inline constexpr std::chrono::milliseconds kTickInterval = layout::kTickInterval;

// The updater's one window: status label, game list, OK and close buttons,
// the one-second timer that drives the session, and the HTTP client that
// every query of the session uses. It shows the session through SessionView
// and hands the ticks and clicks to the session controller.
class MainWindow : public QWidget, public SessionView {
 public:
  // Builds the session's steps once the window and its HTTP client exist.
  using StepsFactory = SessionStepsFactory;

  // Creates the controls, arms tick_timer_ and runs the start sequence; the window
  // is not shown yet. `values` and `guard` must outlive the window.
  MainWindow(SessionValues& values, InstanceGuard& guard, const StepsFactory& make_steps,
             std::chrono::milliseconds tick_interval = kTickInterval, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The handlers bound to the controls; each runs inside the error report.
  void tick();
  void on_close_clicked();
  void confirm_game();
  void on_empty_label_clicked();

  // The session controller's flags, for tests that drive the window.
  const SessionState& session_state() const { return controller_.state(); }

  // SessionView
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void start();
  // The list's focus frame, its arrow keys and its double click.
  void set_up_game_list_keys();
  void press_ok_if_game_chosen();
  void hide_control(QWidget* control);
  void finish_start();

  // Children of the window, in creation order, which is also their stacking
  // order: a later control is drawn above an earlier one.
  QPushButton* close_button_;
  QLabel* status_label_;
  // Part of the fixed layout; always empty, and covered by the game list.
  QLabel* empty_label_;
  QListWidget* game_list_;
  QPushButton* ok_button_;
  QTimer* tick_timer_;

  // Declared before the client that calls it while a request waits.
  EventPump event_pump_;
  // True while a tick runs; a tick that falls due meanwhile is dropped.
  bool tick_running_ = false;
  bool painted_ = false;
  // Declared before the steps that keep a reference to it.
  HttpClient http_client_;
  std::unique_ptr<SessionSteps> steps_;
  SessionController controller_;
};

}  // namespace updater
