#include "ui/win32/main_window.h"

#include <commctrl.h>

#include <stdexcept>
#include <utility>

#include "session/session_host.h"
#include "session/window_keys.h"
#include "ui/status_echo.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/wide_text.h"

namespace updater::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"BrindlowUpdateWindow";
constexpr UINT_PTR kTickTimer = 1;
// Posted after a handler ended with an error: shows the next error box.
constexpr UINT kShowErrorMessage = WM_APP + 1;
// Posted by the first paint: the host may load what the picture did not need.
constexpr UINT kFirstPaintDoneMessage = WM_APP + 2;

// Control ids. Neither button is IDOK or IDCANCEL: the dialog keys arrive as
// those two (Enter as IDOK, Escape as IDCANCEL), apart from the clicks.
constexpr int kCloseButtonId = 100;
constexpr int kStatusLabelId = 101;
constexpr int kEmptyLabelId = 102;
constexpr int kGameListId = 103;
constexpr int kOkButtonId = 104;

// A fixed single border and a title bar with the caption only: no window
// menu, so no minimise, maximise or close button either.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT;

void register_window_class(WNDPROC procedure) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  if (::GetClassInfoExW(instance, kWindowClass, &existing)) return;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kWindowClass;
  // The version record's icon; a program without one shows the system's.
  window_class.hIcon = static_cast<HICON>(
      ::LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                   ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                   ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!::RegisterClassExW(&window_class)) {
    throw std::runtime_error("cannot register the main window's class");
  }
}

HWND create_child(HWND parent, const wchar_t* window_class, DWORD style, int id,
                  const char16_t* text) {
  HWND child = ::CreateWindowExW(0, window_class, reinterpret_cast<const wchar_t*>(text),
                                 WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (child == nullptr) throw std::runtime_error("cannot create a control of the main window");
  return child;
}

// The status label is an edit box that reads like a label.
// Keys: a multi-line edit box asks for every key. The label leaves Tab,
// Enter and Escape to the window, as the other controls do, and keeps the
// arrows and characters for moving and selecting in its text.
// Caret: nothing can be typed there, so the caret that the box makes each
// time it takes the focus is hidden at once. The box's own hiding and
// showing around its drawing come in pairs, so it stays hidden; selecting
// with the mouse or the keys and copying work as before.
LRESULT CALLBACK status_label_procedure(HWND label, UINT message, WPARAM wparam, LPARAM lparam,
                                        UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_GETDLGCODE:
      return ::DefSubclassProc(label, message, wparam, lparam) & ~DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      // Ctrl+A chooses the whole text, ready for Ctrl+C, also where the edit
      // box does not do so by itself.
      if (wparam == 'A' && (::GetKeyState(VK_CONTROL) & 0x8000) != 0) {
        ::SendMessageW(label, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    case WM_SETFOCUS: {
      const LRESULT result = ::DefSubclassProc(label, message, wparam, lparam);
      ::HideCaret(label);
      return result;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(label, status_label_procedure, 1);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(label, message, wparam, lparam);
}

// EVENT_OBJECT_LIVEREGIONCHANGED (Windows 8 and later); older systems
// ignore it.
constexpr DWORD kLiveRegionChanged = 0x8019;

bool is_shown(HWND control) { return (::GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

}  // namespace

MainWindow::MainWindow(int show_command) : show_command_(show_command) {
  register_window_class(&MainWindow::window_procedure);
  // The default place; the size follows once the window knows its display's
  // resolution.
  window_ =
      ::CreateWindowExW(kWindowExStyle, kWindowClass, wide(layout::kCaption), kWindowStyle,
                        CW_USEDEFAULT, CW_USEDEFAULT, layout::kClientWidth, layout::kClientHeight,
                        nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw std::runtime_error("cannot create the main window");
  message_pump_.set_window(window_);
  create_controls();
  annotations_.mark_live_region(status_label_);
  apply_dots_per_inch(::GetDpiForWindow(window_));
}

void MainWindow::attach(SessionHost& host) {
  host_ = &host;
  // Armed before the start sequence runs, as the session expects.
  ::SetTimer(window_, kTickTimer, static_cast<UINT>(host.tick_interval().count()), nullptr);
  ::SetWindowTextW(empty_label_, L"");
  host.start();
}

int MainWindow::run() {
  show(show_command_);
  return run_message_loop(window_);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    ::KillTimer(window_, kTickTimer);
    annotations_.clear_all();
    game_list_.reset();
    ::DestroyWindow(window_);
  }
}

void MainWindow::create_controls() {
  // Creation order as in the layout.
  for (const layout::ControlLayout& entry : layout::kControls) {
    switch (entry.control) {
      case layout::Control::kCloseButton:
        close_button_ =
            create_child(window_, L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY,
                         kCloseButtonId, entry.text);
        break;
      case layout::Control::kStatusLabel:
        // A read-only edit box without a frame: it looks like a label, wraps
        // its lines, and its text can be selected and copied (it may carry an
        // address for the player to open by hand). Not a tab stop: it takes
        // the focus only when clicked.
        status_label_ =
            create_child(window_, L"EDIT", WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_LEFT,
                         kStatusLabelId, entry.text);
        ::SetWindowSubclass(status_label_, status_label_procedure, 1, 0);
        break;
      case layout::Control::kEmptyLabel:
        // A static control lets clicks through to the window below it.
        empty_label_ = create_child(window_, L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                    kEmptyLabelId, entry.text);
        break;
      case layout::Control::kGameList:
        game_list_ = std::make_unique<GameList>(window_, kGameListId);
        break;
      case layout::Control::kOkButton:
        // Both buttons tell the window when they take or lose the focus: the
        // default look follows it.
        ok_button_ = create_child(window_, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY,
                                  kOkButtonId, entry.text);
        break;
    }
  }
  for (HWND button : {close_button_, ok_button_}) {
    ::SetWindowSubclass(button, &MainWindow::button_procedure, 1,
                        reinterpret_cast<DWORD_PTR>(this));
  }
  stack_controls();
}

void MainWindow::stack_controls() {
  // In Win32 the stacking order is also the tab order. The buttons and the
  // list lie above both labels, in the layout's tab order, so that the list
  // covers the labels and Tab goes close -> list -> OK; the labels take no
  // tab stop.
  HWND above = HWND_TOP;
  for (const layout::Control control : layout::kTabOrder) {
    ::SetWindowPos(this->control(control), above, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    above = this->control(control);
  }
  for (HWND label : {status_label_, empty_label_}) {
    ::SetWindowPos(label, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

HWND MainWindow::control(layout::Control control) const {
  switch (control) {
    case layout::Control::kCloseButton:
      return close_button_;
    case layout::Control::kStatusLabel:
      return status_label_;
    case layout::Control::kEmptyLabel:
      return empty_label_;
    case layout::Control::kGameList:
      return game_list_ ? game_list_->handle() : nullptr;
    case layout::Control::kOkButton:
      return ok_button_;
  }
  return nullptr;
}

void MainWindow::apply_dots_per_inch(UINT dots_per_inch) {
  const int dpi = static_cast<int>(dots_per_inch);
  RECT frame{0, 0, layout::scaled(layout::kClientWidth, dpi),
             layout::scaled(layout::kClientHeight, dpi)};
  ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dots_per_inch);
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (std::size_t i = 0; i < layout::kControls.size(); ++i) {
    const layout::ControlLayout& entry = layout::kControls[i];
    HWND child = control(entry.control);
    ::SetWindowPos(child, nullptr, layout::scaled(entry.place.left, dpi),
                   layout::scaled(entry.place.top, dpi), layout::scaled(entry.place.width, dpi),
                   layout::scaled(entry.place.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    fonts_[i] = make_ui_font(entry.font_size, dots_per_inch);
    if (entry.control == layout::Control::kGameList) {
      game_list_->set_font(fonts_[i].get());
      set_list_row_height();
    } else {
      ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[i].get()), TRUE);
    }
  }
}

void MainWindow::show(int show_command) {
  ::ShowWindow(window_, show_command);
  ::UpdateWindow(window_);
  // The keys start with the window itself, not with the first control: Enter
  // must not close the updater before the player has put the focus on the
  // close button (Escape still closes).
  if (saved_focus_ == nullptr) ::SetFocus(window_);
}

void MainWindow::report_error(std::u16string_view message) {
  // The box opens from the message loop once this handler has returned,
  // so that the ticks go on while it is open.
  pending_errors_.emplace_back(message);
  ::PostMessageW(window_, kShowErrorMessage, 0, 0);
}

void MainWindow::show_next_error() {
  if (pending_errors_.empty()) return;
  const std::u16string message = std::move(pending_errors_.front());
  pending_errors_.pop_front();
  if (terminated_) return;
  ::MessageBoxW(window_, wide(message), wide(layout::kCaption), MB_OK | MB_ICONERROR);
}

void MainWindow::tick() {
  // While a step waits on the network the window handles its messages but
  // leaves WM_TIMER queued; the host drops a tick that comes through
  // meanwhile (from a box's own loop, say).
  if (host_ != nullptr && !terminated_) host_->tick();
}

void MainWindow::on_close_clicked() {
  if (host_ != nullptr) {
    host_->close();
  } else {
    terminate_application();
  }
}

void MainWindow::confirm_game() {
  if (host_ != nullptr) host_->confirm_game();
}

HWND MainWindow::enter_button() const {
  // None while the controls are made or taken down.
  if (ok_button_ == nullptr || !game_list_) return nullptr;
  switch (enter_action(::GetFocus() == close_button_, is_shown(ok_button_), chosen_game_index())) {
    case EnterAction::kClose:
      return close_button_;
    case EnterAction::kPressOk:
      return ok_button_;
    case EnterAction::kNothing:
      break;
  }
  return nullptr;
}

void MainWindow::on_enter() {
  HWND button = enter_button();
  if (button == close_button_) {
    on_close_clicked();
  } else if (button == ok_button_) {
    confirm_game();
  }
}

// The dialog keys make a button that takes the focus the default one, and
// the one before it not. Whoever asks, a button takes the default style only
// while Enter would press it.
LRESULT CALLBACK MainWindow::button_procedure(HWND button, UINT message, WPARAM wparam,
                                              LPARAM lparam, UINT_PTR, DWORD_PTR self) {
  if (message == BM_SETSTYLE) {
    const bool pressed = reinterpret_cast<const MainWindow*>(self)->enter_button() == button;
    wparam = (wparam & ~static_cast<WPARAM>(BS_TYPEMASK)) |
             static_cast<WPARAM>(pressed ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  } else if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(button, &MainWindow::button_procedure, 1);
  }
  return ::DefSubclassProc(button, message, wparam, lparam);
}

void MainWindow::show_default_button() {
  // Only the button that Enter would press looks like the default one; the
  // dialog keys also take the button of that style as the one to press.
  if (ok_button_ == nullptr || !game_list_) return;
  HWND pressed = enter_button();
  for (HWND button : {close_button_, ok_button_}) {
    const LONG_PTR style = ::GetWindowLongPtrW(button, GWL_STYLE);
    const LONG_PTR type = button == pressed ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    if ((style & BS_TYPEMASK) == type) continue;
    ::SendMessageW(button, BM_SETSTYLE, static_cast<WPARAM>((style & 0xFFFF & ~BS_TYPEMASK) | type),
                   TRUE);
  }
}

void MainWindow::press_ok_if_game_chosen() {
  if (ok_may_be_pressed(is_shown(ok_button_), chosen_game_index())) confirm_game();
}

void MainWindow::on_command(WPARAM wparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  if (id == IDCANCEL || (id == kCloseButtonId && code == BN_CLICKED)) {
    on_close_clicked();
  } else if (id == IDOK) {
    on_enter();
  } else if (id == kOkButtonId && code == BN_CLICKED) {
    confirm_game();
  } else if (id == kGameListId && code == LBN_DBLCLK) {
    // The click before chose the item: a double click is that choice and OK.
    press_ok_if_game_chosen();
  }
  // The focus or the choice may have moved: the controls tell the window of
  // both.
  show_default_button();
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kTickTimer) tick();
      return 0;
    case WM_COMMAND:
      on_command(wparam);
      return 0;
    case WM_SETFOCUS:
      show_default_button();
      break;
    case WM_DRAWITEM:
      if (wparam == kGameListId && game_list_) {
        game_list_->draw_item(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case DM_GETDEFID:
      // The window is no dialog: it answers for the dialog keys itself.
      if (HWND button = enter_button(); button != nullptr) {
        return MAKELRESULT(::GetDlgCtrlID(button), DC_HASDEFID);
      }
      return 0;
    case WM_SETCURSOR:
      // The controls ask the window first: while a query runs, the pointer
      // over any of them shows that the updater is working.
      if (message_pump_.busy() && LOWORD(lparam) == HTCLIENT) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case kShowErrorMessage:
      show_next_error();
      return 0;
    case WM_PAINT:
      // The first picture is drawn before anything it does not need loads.
      if (!painted_) {
        painted_ = true;
        ::PostMessageW(window_, kFirstPaintDoneMessage, 0, 0);
      }
      break;
    case kFirstPaintDoneMessage:
      if (host_ != nullptr) host_->first_paint_done();
      return 0;
    case WM_CLOSE:
      // Closing the window by any means ends the application, as the close
      // button does; the window itself goes with this object.
      on_close_clicked();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_, focus)) saved_focus_ = focus;
      } else {
        ::SetFocus(saved_focus_ != nullptr && ::IsWindow(saved_focus_) ? saved_focus_ : window_);
      }
      return 0;
    case WM_DPICHANGED: {
      apply_dots_per_inch(HIWORD(wparam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NCDESTROY: {
      HWND window = window_;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void MainWindow::set_status_text(std::u16string_view text) {
  ::SetWindowTextW(status_label_, wide(std::u16string(text)));
  if (is_shown(game_list_->handle())) name_game_list();
  echo_status(text);
}

void MainWindow::announce_status() {
  // Readers speak the focused text: the status takes the focus (an inactive
  // window gives it when it is activated), and it is a tab stop from now on,
  // where Ctrl+A chooses it and Ctrl+C copies it. Where Windows offers live
  // regions, the change is also announced as one, and where it offers
  // notifications, UI Automation is asked to speak the text.
  ::SetWindowLongPtrW(status_label_, GWL_STYLE,
                      ::GetWindowLongPtrW(status_label_, GWL_STYLE) | WS_TABSTOP);
  if (::GetActiveWindow() == window_) {
    // A reader speaks a control when it takes the focus, not when its text
    // changes later: where the status has it already (the player clicked it
    // meanwhile), it goes to the window and comes back with the answer.
    if (::GetFocus() == status_label_) ::SetFocus(window_);
    ::SetFocus(status_label_);
  } else {
    saved_focus_ = status_label_;
  }
  ::NotifyWinEvent(kLiveRegionChanged, status_label_, OBJID_CLIENT, CHILDID_SELF);
  raise_notification(status_label_, window_text(status_label_));
}

void MainWindow::name_game_list() {
  // While the list is there the status is the prompt that asks to choose
  // from it. The annotation names the list for Windows' readers, which take
  // no name from a list box's own text; readers that do (Wine's) read that.
  const std::u16string prompt = window_text(status_label_);
  ::SetWindowTextW(game_list_->handle(), wide(prompt));
  annotations_.set_name(game_list_->handle(), prompt);
}

std::u16string MainWindow::status_text() const { return window_text(status_label_); }

void MainWindow::set_control_visible(HWND control, bool visible) {
  // A hidden control keeps the focus in Win32. The window takes the keys
  // instead (Enter does nothing there, Escape closes, Tab goes on): handed on
  // to the close button, a second Enter after the choice of a game would end
  // the updater before the check. The status takes the focus only once it
  // holds the answer, so that a reader speaks that and not the text before.
  if (!visible && ::GetFocus() == control) ::SetFocus(window_);
  if (!visible && saved_focus_ == control) saved_focus_ = nullptr;
  ::ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
  show_default_button();
}

void MainWindow::set_game_list_visible(bool visible) {
  set_control_visible(game_list_->handle(), visible);
  if (visible) name_game_list();
  // Once the list is there, choosing a game is the one thing to do: the keys
  // go to the list, so a first Enter cannot reach the close button.
  // An inactive window gets it when it is activated.
  if (!visible) return;
  if (::GetActiveWindow() == window_) {
    ::SetFocus(game_list_->handle());
  } else {
    saved_focus_ = game_list_->handle();
  }
}

void MainWindow::set_list_row_height() {
  const int dpi = static_cast<int>(::GetDpiForWindow(window_));
  ::SendMessageW(game_list_->handle(), LB_SETITEMHEIGHT, 0,
                 layout::scaled(layout::kGameListRowHeight, dpi));
}

void MainWindow::set_game_list_multi_select(bool multi_select) {
  const bool saved = saved_focus_ == game_list_->handle();
  annotations_.clear(game_list_->handle());
  game_list_->set_multi_select(multi_select);
  name_game_list();
  // A list made anew has the height its font gives its rows.
  set_list_row_height();
  if (saved) saved_focus_ = game_list_->handle();
}

void MainWindow::add_game_list_item(std::u16string_view text) {
  game_list_->add_items({std::u16string(text)});
}

void MainWindow::add_game_list_items(std::vector<std::u16string> texts) {
  game_list_->add_items(texts);
}

int MainWindow::chosen_game_index() const { return game_list_->chosen_index(); }

void MainWindow::set_ok_button_visible(bool visible) { set_control_visible(ok_button_, visible); }

void MainWindow::set_close_button_text(std::u16string_view text) {
  ::SetWindowTextW(close_button_, wide(std::u16string(text)));
}

void MainWindow::terminate_application() {
  if (terminated_) return;
  terminated_ = true;
  ::KillTimer(window_, kTickTimer);
  // The message loop ends once the message being handled is done; during
  // window creation, before the loop runs, it ends at its first message.
  ::PostQuitMessage(0);
}

}  // namespace updater::win32
