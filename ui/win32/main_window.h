#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <deque>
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
#include "ui/win32/game_list.h"
#include "ui/win32/message_pump.h"
#include "ui/win32/ui_font.h"
#include "ui/window_layout.h"

namespace updater::win32 {

// The updater's one window on the Win32 API: status label, game list, OK and
// close buttons, the one-second timer that drives the session, and the HTTP
// client that every query of the session uses. It shows the session through
// SessionView and hands the ticks and clicks to the session controller.
class MainWindow : public SessionView {
 public:
  // Builds the session's steps once the window and its HTTP client exist.
  using StepsFactory = SessionStepsFactory;

  // Creates the window and its controls, arms the timer and runs the start
  // sequence; the window is not shown yet. `values` and `guard` must outlive
  // the window. Raises std::runtime_error when the window cannot be made.
  MainWindow(SessionValues& values, InstanceGuard& guard, const StepsFactory& make_steps,
             std::chrono::milliseconds tick_interval = layout::kTickInterval);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window at the system's default place, the keys with the
  // window itself until the game list takes them.
  void show(int show_command = SW_SHOWNORMAL);
  HWND handle() const { return window_; }
  HWND control(layout::Control control) const;
  // True once terminate_application() ran: no tick comes any more.
  bool terminated() const { return terminated_; }
  const SessionState& session_state() const { return controller_.state(); }

  // The handlers bound to the controls; each runs inside the error report.
  void tick();
  void on_close_clicked();
  void confirm_game();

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

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void on_command(WPARAM wparam);
  void on_enter();
  void press_ok_if_game_chosen();
  void create_controls();
  void apply_dots_per_inch(UINT dots_per_inch);
  void stack_controls();
  void set_control_visible(HWND control, bool visible);
  // The layout's row height for the game list, at the window's resolution.
  void set_list_row_height();
  void show_next_error();
  template <typename Handler>
  void run_handler(Handler&& handler) noexcept;

  std::chrono::milliseconds tick_interval_;
  HWND window_ = nullptr;
  HWND close_button_ = nullptr;
  HWND status_label_ = nullptr;
  // Part of the fixed layout; always empty, and covered by the game list.
  HWND empty_label_ = nullptr;
  std::unique_ptr<GameList> game_list_;
  HWND ok_button_ = nullptr;
  // One font per layout entry, made for the window's current resolution.
  std::array<UniqueFont, layout::kControls.size()> fonts_;
  // The control that had the focus when the window was last deactivated.
  HWND saved_focus_ = nullptr;
  bool handler_running_ = false;
  // True while a tick runs; a tick that falls due meanwhile is dropped.
  bool tick_running_ = false;
  bool terminated_ = false;
  // Messages of errors that escaped a handler, each shown once the handler
  // has returned.
  std::deque<std::u16string> pending_errors_;

  // Declared before the client that calls it while a request waits.
  MessagePump message_pump_;
  // Declared before the steps that keep a reference to it.
  HttpClient http_client_;
  std::unique_ptr<SessionSteps> steps_;
  SessionController controller_;
};

}  // namespace updater::win32
