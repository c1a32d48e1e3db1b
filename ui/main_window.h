#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/event_pump.h"
#include "session/session_window.h"
#include "ui/event_pump.h"

class QCloseEvent;
class QKeyEvent;
class QPaintEvent;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

namespace updater {

// The updater's one window: status label, game list, OK and close buttons,
// and the timer that drives the session. It shows the session through
// SessionView and hands its ticks, clicks and first paint to the session host
// (session/session_host.h), which owns everything of the session itself.
class MainWindow : public QWidget, public SessionWindow {
 public:
  // Creates the controls; the timer is armed and the start sequence runs
  // once a host is attached. The window is not shown yet.
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The handlers bound to the timer and the controls; each hands on to the
  // host, which lets no error escape.
  void tick();
  void on_close_clicked();
  void confirm_game();
  void on_empty_label_clicked();

  // SessionWindow
  EventPump& event_pump() override { return event_pump_; }
  void report_error(std::u16string_view message) override;
  void attach(SessionHost& host) override;
  int run() override;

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

  QtEventPump event_pump_;
  bool painted_ = false;
  SessionHost* host_ = nullptr;
};

}  // namespace updater
