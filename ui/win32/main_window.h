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

#include "session/event_pump.h"
#include "session/session_window.h"
#include "ui/win32/accessibility.h"
#include "ui/win32/game_list.h"
#include "ui/win32/message_pump.h"
#include "ui/win32/ui_font.h"
#include "ui/window_layout.h"

namespace updater::win32 {

// The updater's one window on the Win32 API: status label, game list, OK and
// close buttons, and the timer that drives the session. It shows the session
// through SessionView and hands its ticks, clicks and first paint to the
// session host (session/session_host.h), which owns everything of the
// session itself.
class MainWindow : public SessionWindow {
 public:
  // Creates the window and its controls; the timer is armed and the start
  // sequence runs once a host is attached. The window is not shown yet;
  // run() shows it with `show_command`. Raises std::runtime_error when the
  // window cannot be made.
  explicit MainWindow(int show_command = SW_SHOWNORMAL);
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

  // The handlers bound to the timer and the controls; each hands on to the
  // host, which lets no error escape.
  void tick();
  void on_close_clicked();
  void confirm_game();

  // SessionWindow
  EventPump& event_pump() override { return message_pump_; }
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

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  void on_command(WPARAM wparam);
  void on_enter();
  // The button that Enter presses now; nullptr when Enter does nothing.
  HWND enter_button() const;
  void show_default_button();
  static LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM wparam, LPARAM lparam,
                                           UINT_PTR, DWORD_PTR self);
  void press_ok_if_game_chosen();
  void create_controls();
  void apply_dots_per_inch(UINT dots_per_inch);
  void stack_controls();
  void set_control_visible(HWND control, bool visible);
  // The layout's row height for the game list, at the window's resolution.
  void set_list_row_height();
  // The list carries the prompt above it (the status text) as its name.
  void name_game_list();
  void show_next_error();

  int show_command_;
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
  bool terminated_ = false;
  bool painted_ = false;
  // Messages of errors that escaped a handler, each shown once the handler
  // has returned.
  std::deque<std::u16string> pending_errors_;

  ReaderAnnotations annotations_;
  MessagePump message_pump_;
  SessionHost* host_ = nullptr;
};

}  // namespace updater::win32
