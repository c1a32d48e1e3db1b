// The Win32 window under Wine, on a display of its own: layout, stacking,
// keyboard, the error box and the ways the window ends.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <oleacc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/text/utf8.h"
#include "session/messages.h"
#include "session/session_host.h"
#include "tests/support/close_cases.h"
#include "tests/support/refused_copy.h"
#include "tests/support/window_fakes.h"
#include "tests/ui/win32/loop_runner.h"
#include "tests/ui/win32/reader_services_fake.h"
#include "ui/win32/main_window.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/wide_text.h"
#include "ui/window_layout.h"

namespace updater::win32 {
namespace {

using namespace std::chrono_literals;
using layout::Control;
using testing::run_loop;
using updater::testing::Close;
using updater::testing::CloseCase;
using updater::testing::FakeSteps;
using updater::testing::Phase;

// Long enough that the timer never ticks by itself; the test ticks by hand.
constexpr std::chrono::milliseconds kNoTicks = 1h;

std::u16string text_of(Message message) { return message_text(message, u"ja"); }

// Handles what is queued, as the program's message loop does.
void pump() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    HWND top = message.hwnd != nullptr ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (top != nullptr && ::IsDialogMessageW(top, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// A key pressed and released on the focused control, through the loop.
void press(WORD key) {
  HWND focus = ::GetFocus();
  ::PostMessageW(focus, WM_KEYDOWN, key, 1);
  ::PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
  pump();
}

// Keys pressed together and released in reverse order, as real input.
void send_keys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  const auto add = [&inputs](WORD key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = flags;
    inputs.push_back(input);
  };
  for (WORD key : keys) add(key, 0);
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) add(*key, KEYEVENTF_KEYUP);
  ASSERT_EQ(::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)),
            inputs.size());
}

// Handles messages until `done` holds; false when it did not within 2 s.
// Real input reaches the queue through the window server, not at once.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::Sleep(10);
    pump();
  }
  return true;
}

RECT client_place(HWND control) {
  RECT place{};
  ::GetWindowRect(control, &place);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// The font the control draws with, as it reports it.
LOGFONTW font_of(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  EXPECT_NE(handle, nullptr) << "the control draws with the system font";
  ::GetObjectW(handle, sizeof font, &font);
  return font;
}

LONG font_height(HWND control) { return font_of(control).lfHeight; }

// The resolution the suite was started at (UPDATER_EXPECTED_DPI), 0 when
// it was not given.
int expected_dpi() {
  const char* given = std::getenv("UPDATER_EXPECTED_DPI");
  return given != nullptr ? std::atoi(given) : 0;
}

// `units` at `dpi`, rounded half up: worked out here on its own, not with
// the layout's own function.
int at_dpi(int units, int dpi) { return static_cast<int>(std::floor(units * dpi / 96.0 + 0.5)); }

// The caret of this thread: the window it belongs to and its place there.
struct Caret {
  HWND owner;
  RECT place;
};
Caret caret() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  ::GetGUIThreadInfo(::GetCurrentThreadId(), &info);
  return {info.hwndCaret, info.rcCaret};
}

std::vector<COLORREF> pixels_of(HWND control, const RECT& place) {
  std::vector<COLORREF> pixels;
  HDC context = ::GetDC(control);
  for (LONG y = place.top; y < place.bottom; ++y) {
    for (LONG x = place.left; x < std::max(place.right, place.left + 1); ++x) {
      pixels.push_back(::GetPixel(context, x, y));
    }
  }
  ::ReleaseDC(control, context);
  return pixels;
}

// True when the caret of `control` is seen on the screen within two blink
// periods: a caret that shows inverts the pixels where it stands and puts
// them back as it blinks. (Wine reports every caret as blinking, hidden or
// not, so the pixels are what tells.)
bool caret_seen(HWND control) {
  const Caret now = caret();
  if (now.owner != control) return false;
  // Whatever is still to be drawn is drawn first.
  ::UpdateWindow(control);
  pump();
  const std::vector<COLORREF> first = pixels_of(control, now.place);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * ::GetCaretBlinkTime() + 100);
  while (std::chrono::steady_clock::now() < until) {
    ::Sleep(20);
    pump();
    if (pixels_of(control, now.place) != first) return true;
  }
  return false;
}

bool visible(HWND control) { return ::IsWindowVisible(control) != FALSE; }

void empty_clipboard(HWND owner) {
  ASSERT_TRUE(::OpenClipboard(owner));
  ::EmptyClipboard();
  ::CloseClipboard();
}

// The clipboard's text; empty when it holds none.
std::u16string clipboard_text(HWND owner) {
  if (!::OpenClipboard(owner)) return {};
  std::u16string text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
    text = static_cast<const char16_t*>(::GlobalLock(data));
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return text;
}

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    hosted.reset();
    window = nullptr;
    pump();
    // A quit left by the test's window is not the next test's.
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  MainWindow& open(std::chrono::milliseconds tick_interval = kNoTicks) {
    hosted = std::make_unique<updater::testing::HostedWindow<MainWindow>>(
        values,
        updater::testing::fake_steps_factory(
            steps, [this](FakeSteps& made) { made.base_url_error = base_url_error; }),
        tick_interval);
    window = &hosted->window;
    window->show();
    pump();
    return *window;
  }
  const SessionState& session_state() const { return hosted->host.state(); }

  HWND control(Control which) const { return window->control(which); }
  int dpi() const { return static_cast<int>(::GetDpiForWindow(window->handle())); }
  int scaled(int units) const { return at_dpi(units, dpi()); }

  // Waits for the login tick's list.
  void log_in() {
    window->tick();
    ASSERT_TRUE(visible(control(Control::kGameList)));
  }
  void click(Control which) {
    ::SendMessageW(control(which), BM_CLICK, 0, 0);
    pump();
  }

  SessionValues values;
  // Given to the steps when the host makes them, before any tick.
  std::function<void()> base_url_error;
  FakeSteps* steps = nullptr;
  std::unique_ptr<updater::testing::HostedWindow<MainWindow>> hosted;
  MainWindow* window = nullptr;
};

TEST_F(WindowTest, LayoutAndStateAtStart) {
  MainWindow& form = open(kTickInterval);
  HWND handle = form.handle();

  EXPECT_EQ(window_text(handle), u"Brindlow Update");
  const LONG_PTR style = ::GetWindowLongPtrW(handle, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  for (LONG_PTR absent : {WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
    EXPECT_EQ(style & absent, 0) << std::hex << absent;
  }
  // The resolution the suite was started at, and the client area at it.
  if (expected_dpi() != 0) {
    EXPECT_EQ(dpi(), expected_dpi());
  }
  RECT client{};
  ::GetClientRect(handle, &client);
  EXPECT_EQ(client.right, scaled(600));
  EXPECT_EQ(client.bottom, scaled(304));
  if (dpi() == 144) {
    EXPECT_EQ(client.right, 900);
    EXPECT_EQ(client.bottom, 456);
  }

  // Places and sizes in device-independent units; each font is the system's
  // message font, its em as high as the layout says.
  struct Expected {
    Control control;
    RECT place;
    int font_size;
    bool visible;
    std::u16string text;
  };
  const Expected controls[] = {
      {Control::kCloseButton, {496, 248, 592, 289}, 20, true, text_of(Message::kCloseCaption)},
      {Control::kStatusLabel, {8, 8, 577, 169}, 18, true, text_of(Message::kAccessing)},
      {Control::kEmptyLabel, {24, 144, 329, 167}, 16, true, u""},
      {Control::kGameList, {24, 40, 489, 217}, 16, false, u""},
      {Control::kOkButton, {216, 232, 313, 273}, 20, false, u"OK"},
  };
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                           static_cast<UINT>(dpi())));
  for (const Expected& expected : controls) {
    SCOPED_TRACE(static_cast<int>(expected.control));
    HWND child = control(expected.control);
    const RECT place = client_place(child);
    EXPECT_EQ(place.left, scaled(expected.place.left));
    EXPECT_EQ(place.top, scaled(expected.place.top));
    EXPECT_EQ(place.right - place.left, scaled(expected.place.right - expected.place.left));
    EXPECT_EQ(place.bottom - place.top, scaled(expected.place.bottom - expected.place.top));
    const LOGFONTW font = font_of(child);
    EXPECT_EQ(font.lfHeight, -scaled(expected.font_size));
    EXPECT_EQ(std::wstring_view(font.lfFaceName), metrics.lfMessageFont.lfFaceName);
    EXPECT_EQ(visible(child), expected.visible);
    if (expected.control != Control::kGameList) {
      EXPECT_EQ(window_text(child), expected.text);
    }
  }
  EXPECT_EQ(::SendMessageW(control(Control::kGameList), LB_GETCOUNT, 0, 0), 0);

  // The status label: read-only, several lines, not a tab stop.
  const LONG_PTR label_style = ::GetWindowLongPtrW(control(Control::kStatusLabel), GWL_STYLE);
  EXPECT_EQ(label_style & (ES_READONLY | ES_MULTILINE), ES_READONLY | ES_MULTILINE);
  EXPECT_EQ(label_style & (WS_TABSTOP | ES_AUTOHSCROLL), 0);

  // Armed before the start sequence; nothing asked yet; the keys start with
  // the window itself, so that a first Enter cannot close it.
  EXPECT_FALSE(form.terminated());
  EXPECT_EQ(steps->configure_calls, 1);
  EXPECT_EQ(steps->calls(), 0);
  EXPECT_EQ(values.language_code, u"ja");
  EXPECT_EQ(::GetFocus(), form.handle());
}

TEST_F(WindowTest, ListAndButtonsLieAboveTheLabelsAndTabGoesCloseListOk) {
  MainWindow& form = open();
  log_in();
  const auto topmost_at = [&](int x, int y) {
    return ::ChildWindowFromPointEx(form.handle(), POINT{scaled(x), scaled(y)}, CWP_SKIPINVISIBLE);
  };
  EXPECT_EQ(topmost_at(100, 100), control(Control::kGameList));  // over the status label
  EXPECT_EQ(topmost_at(300, 160), control(Control::kGameList));  // over the empty label
  EXPECT_EQ(topmost_at(540, 20), control(Control::kStatusLabel));

  std::vector<HWND> chain;
  HWND at = control(Control::kCloseButton);
  for (int i = 0; i < 3; ++i) {
    at = ::GetNextDlgTabItem(form.handle(), at, FALSE);
    chain.push_back(at);
  }
  EXPECT_EQ(chain, (std::vector<HWND>{control(Control::kGameList), control(Control::kOkButton),
                                      control(Control::kCloseButton)}));
}

TEST_F(WindowTest, OkWithNothingChosenChangesNothing) {
  MainWindow& form = open();
  log_in();
  click(Control::kOkButton);

  EXPECT_EQ(form.chosen_game_index(), -1);
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(visible(control(Control::kGameList)));
  EXPECT_TRUE(visible(control(Control::kOkButton)));
  EXPECT_EQ(form.status_text(), text_of(Message::kSelectGame));
}

TEST_F(WindowTest, OkWithTheThirdItemConfirmsItsGameAndTheSessionGoesOn) {
  MainWindow& form = open();
  log_in();
  HWND list = control(Control::kGameList);
  ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
  std::u16string third(32, u'\0');
  third.resize(static_cast<std::size_t>(
      ::SendMessageW(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(third.data()))));
  EXPECT_EQ(third, steps->names[2]);

  ::SendMessageW(list, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(form.chosen_game_index(), 2);
  ::SetFocus(control(Control::kOkButton));
  click(Control::kOkButton);

  EXPECT_EQ(values.selected_game, u"g3");
  EXPECT_FALSE(visible(list));
  EXPECT_FALSE(visible(control(Control::kOkButton)));
  // The focus left the hidden button for the window, not the close button.
  EXPECT_EQ(::GetFocus(), form.handle());
  EXPECT_EQ(form.status_text(), text_of(Message::kSelectGame));
  form.tick();
  EXPECT_EQ(form.status_text(), text_of(Message::kChecking));
  form.tick();
  form.tick();
  EXPECT_EQ(steps->check_calls, 1);
  EXPECT_EQ(form.status_text(), text_of(Message::kUpToDate));
}

TEST_F(WindowTest, MultiSelectionRecreatesTheListInItsPlace) {
  MainWindow& form = open();
  log_in();
  HWND before = control(Control::kGameList);
  const RECT place = client_place(before);

  form.set_game_list_multi_select(true);
  HWND multi = control(Control::kGameList);
  EXPECT_NE(::GetWindowLongPtrW(multi, GWL_STYLE) & LBS_MULTIPLESEL, 0);
  EXPECT_EQ(::SendMessageW(multi, LB_GETCOUNT, 0, 0), 3);
  EXPECT_TRUE(visible(multi));
  const RECT moved = client_place(multi);
  EXPECT_TRUE(::EqualRect(&place, &moved));
  EXPECT_EQ(font_height(multi), -scaled(layout::kGameListFontSize));
  EXPECT_EQ(::SendMessageW(multi, LB_GETITEMHEIGHT, 0, 0), scaled(layout::kGameListRowHeight));
  EXPECT_EQ(::GetNextDlgTabItem(form.handle(), control(Control::kCloseButton), FALSE), multi);
  ::SendMessageW(multi, LB_SETSEL, TRUE, 2);
  ::SendMessageW(multi, LB_SETSEL, TRUE, 1);
  EXPECT_EQ(form.chosen_game_index(), 1);

  form.set_game_list_multi_select(false);
  HWND single = control(Control::kGameList);
  EXPECT_EQ(::GetWindowLongPtrW(single, GWL_STYLE) & LBS_MULTIPLESEL, 0);
  EXPECT_EQ(form.chosen_game_index(), -1);
  ::SendMessageW(single, LB_SETCURSEL, 0, 0);
  ::SendMessageW(single, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(::SendMessageW(single, LB_GETSELCOUNT, 0, 0), LB_ERR);  // one choice only
  EXPECT_EQ(form.chosen_game_index(), 2);
}

TEST_F(WindowTest, FourLineStatusShowsWhollyInsideTheStatusLabel) {
  MainWindow& form = open();
  HWND label = control(Control::kStatusLabel);
  RECT inside{};
  ::GetClientRect(label, &inside);
  const auto height_of = [&](const std::u16string& text) {
    form.set_status_text(text);
    HDC context = ::GetDC(label);
    HGDIOBJ old =
        ::SelectObject(context, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT measured = inside;
    ::DrawTextW(context, wide(text), -1, &measured, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL);
    ::SelectObject(context, old);
    ::ReleaseDC(label, context);
    return measured.bottom - measured.top;
  };
  for (const char16_t* language : {u"ja", u"en"}) {
    for (Message message : {Message::kAccessing, Message::kAccessFailed, Message::kSelectGame,
                            Message::kChecking, Message::kNoUpdate, Message::kMissingFiles,
                            Message::kUpToDate, Message::kUpdateAvailable}) {
      const std::u16string text = message_text(message, language);
      EXPECT_LE(height_of(text), inside.bottom);
      EXPECT_EQ(form.status_text(), text);
    }
  }
  const std::u16string four = text_of(Message::kUpdateAvailable);
  const std::u16string three = four.substr(0, four.rfind(u"\r\n"));
  EXPECT_GT(height_of(four), height_of(three));
  EXPECT_EQ(::SendMessageW(label, EM_GETLINECOUNT, 0, 0), 4);
}

TEST_F(WindowTest, TheStatusTextCanBeSelectedAndCopied) {
  MainWindow& form = open();
  const std::u16string text = line_add(
      text_of(Message::kUpdateAvailable),
      u"https://updates.brindlow.example/base/download.php?sid=0123456789abcdef0123456789abcdef");
  form.set_status_text(text);
  HWND label = control(Control::kStatusLabel);
  ::SetFocus(label);
  ::SendMessageW(label, EM_SETSEL, 0, -1);
  empty_clipboard(form.handle());
  ::SendMessageW(label, WM_COPY, 0, 0);

  EXPECT_EQ(clipboard_text(form.handle()), text);
  EXPECT_EQ(form.status_text(), text);
}

// A click gives the status label the keys but shows no caret there, also
// when the label takes the focus again; its text is still chosen with the
// mouse or the keys and copied with Ctrl+C.
TEST_F(WindowTest, StatusLabelShowsNoCaretWhileItsTextIsChosenAndCopied) {
  MainWindow& form = open();
  const std::u16string first = u"https://updates.brindlow.example/download.php";
  const std::u16string text = line_add(first, text_of(Message::kUpdateAvailable));
  form.set_status_text(text);
  HWND label = control(Control::kStatusLabel);
  // A point inside the character at `index`, or just after the line's end.
  const auto at_char = [label](std::size_t index) {
    const LRESULT at = ::SendMessageW(label, EM_POSFROMCHAR, index, 0);
    return MAKELPARAM(LOWORD(at) + 1, HIWORD(at) + 3);
  };
  const auto chosen = [label] {
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(label, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    return std::pair<std::size_t, std::size_t>(start, end);
  };
  // The label has the keys and its caret, which only does not show.
  const auto expect_no_caret = [label](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(::GetFocus(), label);
    EXPECT_EQ(caret().owner, label);
    EXPECT_FALSE(caret_seen(label));
  };
  const auto copy_with_keys = [&form] {
    empty_clipboard(form.handle());
    send_keys({VK_CONTROL, 'C'});
    pump_until([&form] { return !clipboard_text(form.handle()).empty(); });
    return clipboard_text(form.handle());
  };

  for (const char* when : {"clicked", "clicked again after the focus left"}) {
    ::SetFocus(control(Control::kCloseButton));
    pump();
    ::SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, at_char(3));
    ::SendMessageW(label, WM_LBUTTONUP, 0, at_char(3));
    pump();
    expect_no_caret(when);
  }

  ::SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, at_char(0));
  ::SendMessageW(label, WM_MOUSEMOVE, MK_LBUTTON, at_char(first.size()));
  ::SendMessageW(label, WM_LBUTTONUP, 0, at_char(first.size()));
  pump();
  EXPECT_EQ(chosen(), std::make_pair(std::size_t{0}, first.size()));
  expect_no_caret("the first line chosen with the mouse");
  EXPECT_EQ(copy_with_keys(), first);

  send_keys({VK_CONTROL, VK_HOME});
  send_keys({VK_CONTROL, VK_SHIFT, VK_END});
  EXPECT_TRUE(pump_until([&] { return chosen() == std::make_pair(std::size_t{0}, text.size()); }));
  expect_no_caret("the whole text chosen with the keys");
  EXPECT_EQ(copy_with_keys(), text);
  EXPECT_EQ(form.status_text(), text);
}

TEST_F(WindowTest, EmptyLabelStaysEmptyAndTakesNoClicks) {
  MainWindow& form = open();
  HWND empty = control(Control::kEmptyLabel);
  EXPECT_EQ(::GetWindowLongPtrW(empty, GWL_STYLE) & SS_NOTIFY, 0);
  const RECT place = client_place(empty);
  const LPARAM at = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
  ::SendMessageW(form.handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(form.handle(), WM_LBUTTONUP, 0, at);
  pump();
  EXPECT_EQ(form.status_text(), text_of(Message::kAccessing));
  form.tick();
  EXPECT_TRUE(window_text(empty).empty());
  EXPECT_EQ(steps->calls(), 3);
}

// The list as a keyboard user meets it: tabbed into from the close button.
class KeyboardTest : public WindowTest {
 protected:
  void tab_into_list() {
    // The list takes the keys when it appears; Tab from the close button
    // leads back to it.
    ASSERT_EQ(::GetFocus(), control(Control::kGameList));
    ::SetFocus(control(Control::kCloseButton));
    press(VK_TAB);
    ASSERT_EQ(::GetFocus(), control(Control::kGameList));
  }
  // From the list on the keys: the first game, OK, and the check's ticks.
  void choose_first_game_and_check() {
    tab_into_list();
    press(VK_DOWN);
    press(VK_RETURN);
    window->tick();
    window->tick();
  }
};

// A player on the keyboard alone, after a hand-off that failed: the outcome
// with the address takes the focus, Tab comes back to it, and Ctrl+A, Ctrl+C
// copy it.
TEST_F(KeyboardTest, TheOutcomeTakesTheFocusAndTheKeysCopyTheAddress) {
  MainWindow& form = open();
  const std::u16string outcome = line_add(text_of(Message::kUpdateAvailableOpenByHand),
                                          u"https://127.0.0.1:8443/download.php?sid=S1");
  steps->check_outcome = outcome;
  log_in();
  tab_into_list();
  press(VK_DOWN);
  press(VK_RETURN);
  ASSERT_TRUE(session_state().game_confirmed);
  HWND status = control(Control::kStatusLabel);
  EXPECT_EQ(::GetFocus(), form.handle());
  press(VK_RETURN);  // on the window: nothing to confirm, nothing closes
  EXPECT_FALSE(form.terminated());
  form.tick();
  form.tick();
  ASSERT_EQ(form.status_text(), outcome);

  EXPECT_EQ(::GetFocus(), status);
  press(VK_TAB);
  EXPECT_EQ(::GetFocus(), control(Control::kCloseButton));
  press(VK_TAB);
  ASSERT_EQ(::GetFocus(), status);
  empty_clipboard(form.handle());
  send_keys({VK_CONTROL, 'A'});
  pump_until([status] {
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(status, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    return start == 0 && end > 0;
  });
  send_keys({VK_CONTROL, 'C'});
  pump_until([&form] { return !clipboard_text(form.handle()).empty(); });
  EXPECT_EQ(clipboard_text(form.handle()), outcome);
}

// Records the status's text each time the status takes the focus: what a
// reader speaks of it.
class FocusArrivals {
 public:
  explicit FocusArrivals(HWND control) : control_(control) {
    ::SetWindowSubclass(control_, &FocusArrivals::procedure, kId,
                        reinterpret_cast<DWORD_PTR>(this));
  }
  ~FocusArrivals() { ::RemoveWindowSubclass(control_, &FocusArrivals::procedure, kId); }
  FocusArrivals(const FocusArrivals&) = delete;
  FocusArrivals& operator=(const FocusArrivals&) = delete;

  std::vector<std::u16string> seen;

 private:
  static constexpr UINT_PTR kId = 0x7e57;
  static LRESULT CALLBACK procedure(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR self) {
    if (message == WM_SETFOCUS) {
      reinterpret_cast<FocusArrivals*>(self)->seen.push_back(window_text(control));
    }
    return ::DefSubclassProc(control, message, wparam, lparam);
  }
  HWND control_;
};

TEST_F(KeyboardTest, TheStatusIsFocusedForTheReaderOnlyOnceItHoldsTheOutcome) {
  const std::u16string outcome = line_add(text_of(Message::kUpdateAvailableOpenByHand),
                                          u"https://127.0.0.1:8443/download.php?sid=S1");
  for (const bool clicked_during_check : {false, true}) {
    SCOPED_TRACE(clicked_during_check ? "status clicked during the check" : "keys alone");
    MainWindow& form = open();
    steps->check_outcome = outcome;
    log_in();
    tab_into_list();
    HWND status = control(Control::kStatusLabel);
    FocusArrivals arrivals(status);
    press(VK_DOWN);
    press(VK_RETURN);
    ASSERT_TRUE(session_state().game_confirmed);
    if (clicked_during_check) {
      ::SetFocus(status);
      ASSERT_EQ(::GetFocus(), status);
      arrivals.seen.clear();
    }
    form.tick();
    form.tick();
    ASSERT_EQ(form.status_text(), outcome);
    EXPECT_EQ(::GetFocus(), status);
    EXPECT_EQ(arrivals.seen, std::vector<std::u16string>{outcome});
    TearDown();
    values = {};
  }
}

// What a screen reader reads through MSAA, as far as the system implements
// it: the object of a control, its name, value and state. The interface's
// identifier is the compiler's: the toolchain's oleacc import library gives
// IID_IAccessible as code, whose bytes ask for no interface at all.
class ReaderView {
 public:
  explicit ReaderView(HWND control, LONG object = OBJID_CLIENT) {
    result_ =
        ::AccessibleObjectFromWindow(control, static_cast<DWORD>(object), __uuidof(IAccessible),
                                     reinterpret_cast<void**>(&accessible_));
  }
  ~ReaderView() {
    if (accessible_ != nullptr) accessible_->Release();
  }
  ReaderView(const ReaderView&) = delete;
  ReaderView& operator=(const ReaderView&) = delete;

  bool found() const { return accessible_ != nullptr; }
  HRESULT result() const { return result_; }
  std::u16string name() const { return text(&IAccessible::get_accName); }
  std::u16string value() const { return text(&IAccessible::get_accValue); }
  LONG state() const {
    VARIANT state;
    ::VariantInit(&state);
    last_ = accessible_->get_accState(self(), &state);
    return last_ == S_OK && state.vt == VT_I4 ? state.lVal : -1;
  }
  // What the last read returned: E_NOTIMPL where the system does not have it.
  HRESULT last_result() const { return last_; }

 private:
  static VARIANT self() {
    VARIANT child;
    ::VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = CHILDID_SELF;
    return child;
  }
  std::u16string text(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) const {
    BSTR got = nullptr;
    last_ = (accessible_->*get)(self(), &got);
    if (last_ != S_OK || got == nullptr) return {};
    std::u16string result(reinterpret_cast<const char16_t*>(got), ::SysStringLen(got));
    ::SysFreeString(got);
    return result;
  }
  IAccessible* accessible_ = nullptr;
  HRESULT result_ = E_FAIL;
  mutable HRESULT last_ = E_FAIL;
};

// COM on the test's thread for as long as the object lives.
class ComThread {
 public:
  ComThread() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComThread() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;
  bool ready() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

// A reader at each phase, through the system's oleacc. Under Wine 8 the
// window object (OBJID_WINDOW) answers E_NOTIMPL for its name, role and
// state, and the annotation service answers E_NOTIMPL for every annotation,
// so a list box is named by its own text there; the client objects of the
// controls give names, values and states as Windows does.
TEST_F(KeyboardTest, AReaderReadsTheWindowTheListTheHiddenControlsAndTheOutcome) {
  const ComThread com;
  ASSERT_TRUE(com.ready());
  MainWindow& form = open();
  const std::u16string outcome = line_add(text_of(Message::kUpdateAvailableOpenByHand),
                                          u"https://127.0.0.1:8443/download.php?sid=S1");
  steps->check_outcome = outcome;
  const ReaderView window_object(form.handle(), OBJID_WINDOW);
  const ReaderView client(form.handle());
  ASSERT_TRUE(window_object.found()) << std::hex << window_object.result();
  ASSERT_TRUE(client.found()) << std::hex << client.result();
  EXPECT_EQ(client.name(), layout::kCaption);
  const std::u16string frame_name = window_object.name();
  if (window_object.last_result() == E_NOTIMPL) {
    std::cout << "this system's window object has no name (E_NOTIMPL)\n";
  } else {
    EXPECT_EQ(frame_name, layout::kCaption);
  }
  const ReaderView ok(control(Control::kOkButton));
  const ReaderView list(control(Control::kGameList));
  ASSERT_TRUE(ok.found() && list.found());
  EXPECT_EQ(ok.name(), u"OK");
  EXPECT_NE(ok.state() & STATE_SYSTEM_INVISIBLE, 0) << "OK reads as shown before the login";
  EXPECT_NE(list.state() & STATE_SYSTEM_INVISIBLE, 0) << "the list reads as shown at start";

  log_in();
  EXPECT_EQ(list.state() & STATE_SYSTEM_INVISIBLE, 0);
  EXPECT_NE(list.state() & STATE_SYSTEM_FOCUSED, 0) << "the shown list has not the focus";
  EXPECT_EQ(list.name(), text_of(Message::kSelectGame)) << "the list is not named by the prompt";
  EXPECT_EQ(ok.state() & STATE_SYSTEM_INVISIBLE, 0);

  choose_first_game_and_check();
  ASSERT_EQ(form.status_text(), outcome);
  EXPECT_NE(list.state() & STATE_SYSTEM_INVISIBLE, 0) << "the hidden list reads as shown";
  EXPECT_NE(ok.state() & STATE_SYSTEM_INVISIBLE, 0) << "the hidden OK reads as shown";
  const ReaderView status(control(Control::kStatusLabel));
  ASSERT_TRUE(status.found());
  const LONG status_state = status.state();
  EXPECT_NE(status_state & STATE_SYSTEM_FOCUSED, 0) << "the outcome has not the focus";
  EXPECT_NE(status_state & STATE_SYSTEM_READONLY, 0) << "the outcome reads as editable";
  // The edit box's text is its value; a reader speaks it with the focus.
  EXPECT_EQ(status.value(), outcome);
}

// What the window tells Windows' readers beyond the controls' own objects:
// the list's name and the status as a polite live region (annotations,
// which go with the window), and a notification with each outcome or error
// shown. Wine has neither service; the fake records what the window asks.
// It outlives the window, which the fixture's tear-down ends.
class ReaderServicesTest : public KeyboardTest {
 protected:
  using Fake = testing::ReaderServicesFake;
  Fake fake;
};

TEST_F(ReaderServicesTest, TheListsNameTheLiveStatusAndEachOutcomeSpoken) {
  const std::u16string outcome = line_add(text_of(Message::kUpdateAvailableOpenByHand),
                                          u"https://127.0.0.1:8443/download.php?sid=S1");
  MainWindow& form = open();
  steps->check_outcome = outcome;
  HWND status = control(Control::kStatusLabel);
  const Fake::Annotation* live = fake.annotation(status, Fake::kLiveSetting);
  ASSERT_NE(live, nullptr) << "the status is no live region";
  EXPECT_EQ(live->number, 1) << "the live region is not polite";

  log_in();
  const Fake::Annotation* name = fake.annotation(control(Control::kGameList), Fake::kName);
  ASSERT_NE(name, nullptr) << "the list carries no name";
  EXPECT_EQ(name->text, text_of(Message::kSelectGame));
  EXPECT_TRUE(fake.notifications().empty()) << "the prompt is no outcome";
  // A list made anew (several choices) is named too, and the old one's
  // annotation goes with it.
  HWND old_list = control(Control::kGameList);
  form.set_game_list_multi_select(true);
  ASSERT_NE(control(Control::kGameList), old_list);
  EXPECT_EQ(fake.annotation(old_list, Fake::kName), nullptr);
  name = fake.annotation(control(Control::kGameList), Fake::kName);
  ASSERT_NE(name, nullptr) << "the list made anew carries no name";
  EXPECT_EQ(name->text, text_of(Message::kSelectGame));
  form.set_game_list_multi_select(false);

  choose_first_game_and_check();
  ASSERT_EQ(form.status_text(), outcome);
  ASSERT_EQ(fake.notifications().size(), 1u);
  const Fake::Notification& spoken = fake.notifications().front();
  EXPECT_EQ(spoken.control, status);
  EXPECT_EQ(spoken.text, outcome);
  EXPECT_EQ(spoken.kind, 2) << "not an action's end (NotificationKind_ActionCompleted)";
  EXPECT_EQ(spoken.processing, 1) << "not NotificationProcessing_ImportantMostRecent";

  hosted.reset();
  window = nullptr;
  EXPECT_TRUE(fake.annotations().empty()) << "annotations outlive the window";
}

// A failed login is spoken as well.
TEST_F(ReaderServicesTest, AFailedLoginIsSpokenToo) {
  open();
  steps->base_url_answer = u"False";
  window->tick();
  ASSERT_EQ(window->status_text(), text_of(Message::kAccessFailed));
  ASSERT_EQ(fake.notifications().size(), 1u);
  EXPECT_EQ(fake.notifications().front().text, text_of(Message::kAccessFailed));
}

TEST_F(KeyboardTest, FirstArrowChoosesTheCurrentGameAndArrowsMoveOn) {
  for (WORD first : {VK_DOWN, VK_UP}) {
    SCOPED_TRACE(first);
    MainWindow& form = open();
    log_in();
    tab_into_list();
    EXPECT_EQ(form.chosen_game_index(), -1);
    press(first);
    EXPECT_EQ(form.chosen_game_index(), 0);
    press(VK_DOWN);
    EXPECT_EQ(form.chosen_game_index(), 1);
    press(VK_UP);
    EXPECT_EQ(form.chosen_game_index(), 0);
    TearDown();
    values = {};
  }
}

TEST_F(KeyboardTest, DoubleClickChoosesTheGameAndPressesOk) {
  open();
  log_in();
  HWND list = control(Control::kGameList);
  RECT item{};
  ::SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  const LPARAM at = MAKELPARAM(item.left + 5, (item.top + item.bottom) / 2);
  ::SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::SendMessageW(list, WM_LBUTTONUP, 0, at);
  ::SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  ::SendMessageW(list, WM_LBUTTONUP, 0, at);
  pump();
  EXPECT_TRUE(session_state().game_confirmed);
  EXPECT_EQ(values.selected_game, u"g2");
}

TEST_F(KeyboardTest, EnterPressesOkOnlyOnceAGameIsChosen) {
  MainWindow& form = open();
  log_in();
  tab_into_list();
  press(VK_RETURN);
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(visible(control(Control::kOkButton)));

  press(VK_DOWN);
  press(VK_DOWN);
  press(VK_RETURN);
  EXPECT_TRUE(session_state().game_confirmed);
  EXPECT_EQ(values.selected_game, u"g2");
  EXPECT_FALSE(visible(control(Control::kOkButton)));
  EXPECT_FALSE(form.terminated());
}

TEST_F(KeyboardTest, EnterOnTheFocusedOkButtonConfirmsAndOnCloseCloses) {
  MainWindow& form = open();
  log_in();
  tab_into_list();
  press(VK_DOWN);
  press(VK_TAB);
  ASSERT_EQ(::GetFocus(), control(Control::kOkButton));
  press(VK_RETURN);
  EXPECT_EQ(values.selected_game, u"g1");
  // A second Enter reaches no button: the check goes on.
  ASSERT_EQ(::GetFocus(), form.handle());
  press(VK_RETURN);
  EXPECT_FALSE(form.terminated());
  press(VK_TAB);
  ASSERT_EQ(::GetFocus(), control(Control::kCloseButton));
  press(VK_RETURN);
  EXPECT_TRUE(form.terminated());
}

// The list's client area as it draws itself, one COLORREF-ordered pixel
// (0x00RRGGBB) per point, rows from the top.
struct Picture {
  int width;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};
Picture picture_of(HWND control) {
  RECT client{};
  ::GetClientRect(control, &client);
  Picture picture{client.right, {}};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = client.right;
  format.bmiHeader.biHeight = -client.bottom;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HDC drawn = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(drawn, bitmap);
  ::SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(drawn),
                 PRF_CLIENT | PRF_ERASEBKGND);
  ::GdiFlush();
  const auto* first = static_cast<const std::uint32_t*>(bits);
  picture.pixels.assign(first, first + client.right * client.bottom);
  ::SelectObject(drawn, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(drawn);
  ::ReleaseDC(nullptr, screen);
  return picture;
}

// The focus frame lies on the edge of the current item; the item's text
// keeps a clear row from it above and below, so the frame cuts no glyph,
// the first item's either, whose frame runs along the list's own border.
TEST_F(KeyboardTest, TheFocusFrameRunsClearOfTheFirstItemsText) {
  open();
  // Marks that reach the top and the bottom of the font's line.
  ASSERT_NE(steps, nullptr);
  steps->names.front() = u"\u00c5\u00c9[|]\u2588\u661f\u306e\u5ead";
  log_in();
  tab_into_list();
  HWND list = control(Control::kGameList);
  RECT client{};
  RECT item{};
  ::GetClientRect(list, &client);
  ::SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(item.top, client.top);
  EXPECT_EQ(item.bottom - item.top, scaled(layout::kGameListRowHeight));

  const Picture picture = picture_of(list);
  const COLORREF window_colour = ::GetSysColor(COLOR_WINDOW);
  const std::uint32_t background =
      (GetRValue(window_colour) << 16) | (GetGValue(window_colour) << 8) | GetBValue(window_colour);
  const auto inked = [&](int y, int from, int to) {
    for (int x = from; x < to; ++x) {
      if ((picture.at(x, y) & 0xFFFFFF) != background) return true;
    }
    return false;
  };
  ASSERT_TRUE(inked(item.top, item.left, item.right)) << "no focus frame on the first item";
  // Inside the frame's four lines.
  std::vector<int> ink_rows;
  for (int y = item.top + 1; y < item.bottom - 1; ++y) {
    if (inked(y, item.left + 1, item.right - 1)) ink_rows.push_back(y);
  }
  ASSERT_FALSE(ink_rows.empty()) << "the first item shows no text";
  EXPECT_GT(ink_rows.front(), item.top + 1);
  EXPECT_LT(ink_rows.back(), item.bottom - 2);
}

// Which button looks like the default one, and the one the window names
// as its default to the dialog keys: they must be the same, and the button
// Enter presses at that moment.
enum class Default { kNone, kOk, kClose };

class DefaultButtonTest : public KeyboardTest {
 protected:
  void expect_default(Default expected) {
    const auto looks_default = [this](Control button) {
      return (::GetWindowLongPtrW(control(button), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    };
    EXPECT_EQ(looks_default(Control::kOkButton), expected == Default::kOk);
    EXPECT_EQ(looks_default(Control::kCloseButton), expected == Default::kClose);
    const LRESULT named = ::SendMessageW(window->handle(), DM_GETDEFID, 0, 0);
    const Control button = expected == Default::kOk ? Control::kOkButton : Control::kCloseButton;
    EXPECT_EQ(named, expected == Default::kNone
                         ? 0
                         : MAKELRESULT(::GetDlgCtrlID(control(button)), DC_HASDEFID));
  }
};

TEST_F(DefaultButtonTest, OnlyTheButtonThatEnterPressesLooksLikeTheDefault) {
  open();
  // The window has the keys and OK is hidden: Enter does nothing.
  expect_default(Default::kNone);
  log_in();
  // Keys pressed one after another from the list, with nothing chosen.
  struct Step {
    const char* what;
    WORD key;  // 0: none
    Control focus;
    Default shown;
  };
  for (const Step& step : {
           Step{"the list, nothing chosen", 0, Control::kGameList, Default::kNone},
           Step{"OK, nothing chosen", VK_TAB, Control::kOkButton, Default::kNone},
           Step{"the close button", VK_TAB, Control::kCloseButton, Default::kClose},
           Step{"the list again", VK_TAB, Control::kGameList, Default::kNone},
           Step{"a game chosen with the keys", VK_DOWN, Control::kGameList, Default::kOk},
           Step{"OK, a game chosen", VK_TAB, Control::kOkButton, Default::kOk},
       }) {
    SCOPED_TRACE(step.what);
    if (step.key != 0) press(step.key);
    ASSERT_EQ(::GetFocus(), control(step.focus));
    expect_default(step.shown);
  }
  {
    SCOPED_TRACE("the close button clicked, then the list");
    ::SendMessageW(control(Control::kCloseButton), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    pump();
    ASSERT_EQ(::GetFocus(), control(Control::kCloseButton));
    expect_default(Default::kClose);
    // Let go without a click: the press alone moved the focus.
    ::ReleaseCapture();
    ::SetFocus(control(Control::kGameList));
    pump();
    expect_default(Default::kOk);
  }
  {
    SCOPED_TRACE("the game confirmed: OK hidden, the window has the keys");
    press(VK_RETURN);
    ASSERT_TRUE(session_state().game_confirmed);
    ASSERT_EQ(::GetFocus(), window->handle());
    expect_default(Default::kNone);
  }
}

struct ErrorCase {
  const char* what;
  std::function<void()> raise;
  std::u16string shown;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

// Watches the error box from inside its own loop: records its text and icon,
// counts the window's ticks meanwhile, and presses OK after three of them or
// at the deadline.
struct ErrorBoxWatch {
  static inline HHOOK hook = nullptr;
  static inline int ticks = 0;
  static inline int ticks_when_shown = -1;
  static inline bool seen = false;
  static inline bool error_icon = false;
  static inline std::u16string text;
  static inline std::chrono::steady_clock::time_point deadline;

  static LRESULT CALLBACK count_ticks(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const MSG*>(lparam);
    // The window's tick timer; the test's own timers have no window.
    if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_TIMER &&
        message->hwnd != nullptr && message->wParam == 1) {
      ++ticks;
    }
    return ::CallNextHookEx(hook, code, wparam, lparam);
  }
  static BOOL CALLBACK inspect(HWND box, LPARAM) {
    wchar_t name[16]{};
    ::GetClassNameW(box, name, 16);
    if (std::wstring_view(name) != L"#32770") return TRUE;
    if (!seen) {
      seen = true;
      ticks_when_shown = ticks;
      ::EnumChildWindows(box, read_child, 0);
    }
    if (ticks >= ticks_when_shown + 3 || std::chrono::steady_clock::now() > deadline) {
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return FALSE;
  }
  static BOOL CALLBACK read_child(HWND child, LPARAM) {
    const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      error_icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)) ==
                   ::LoadIconW(nullptr, IDI_ERROR);
    } else if (const std::u16string shown = window_text(child); shown.size() > text.size()) {
      text = shown;
    }
    return TRUE;
  }
  static void poll(HWND, UINT, UINT_PTR, DWORD) {
    ::EnumThreadWindows(::GetCurrentThreadId(), inspect, 0);
  }
};

class ErrorReportTest : public WindowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReportTest, BoxShowsTheErrorAndTicksGoOnUnderIt) {
  // Watching from the start: the first tick may come while the window opens.
  base_url_error = GetParam().raise;
  ErrorBoxWatch::ticks = 0;
  ErrorBoxWatch::seen = false;
  ErrorBoxWatch::text.clear();
  ErrorBoxWatch::deadline = std::chrono::steady_clock::now() + 10s;
  ErrorBoxWatch::hook = ::SetWindowsHookExW(WH_GETMESSAGE, ErrorBoxWatch::count_ticks, nullptr,
                                            ::GetCurrentThreadId());
  const UINT_PTR poll = ::SetTimer(nullptr, 0, 5, ErrorBoxWatch::poll);
  MainWindow& form = open(20ms);

  // Ends once the box was closed and three more ticks came.
  static int* seen_ticks = &ErrorBoxWatch::ticks;
  static int closed_at;
  closed_at = -1;
  const UINT_PTR end = ::SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
    if (!ErrorBoxWatch::seen) return;
    if (closed_at < 0) closed_at = *seen_ticks;
    if (*seen_ticks >= closed_at + 3) ::PostQuitMessage(7);
  });
  const int status = run_loop(form.handle(), nullptr);
  ::KillTimer(nullptr, poll);
  ::KillTimer(nullptr, end);
  ::UnhookWindowsHookEx(ErrorBoxWatch::hook);

  ASSERT_EQ(status, 7);
  ASSERT_TRUE(ErrorBoxWatch::seen);
  EXPECT_EQ(ErrorBoxWatch::text, GetParam().shown);
  EXPECT_TRUE(ErrorBoxWatch::error_icon);
  EXPECT_GE(ErrorBoxWatch::ticks, ErrorBoxWatch::ticks_when_shown + 3);

  // What the tick did before the error stays; later ticks change nothing.
  EXPECT_EQ(steps->base_url_calls, 1);
  EXPECT_EQ(steps->session_id_calls, 0);
  EXPECT_EQ(session_state().tick_state, TickState::kLoginStarted);
  EXPECT_FALSE(session_state().login_done);
  EXPECT_EQ(form.status_text(), text_of(Message::kAccessing));
  EXPECT_FALSE(visible(control(Control::kGameList)));
  EXPECT_FALSE(form.terminated());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorReportTest,
    ::testing::Values(
        ErrorCase{"RuntimeError",
                  [] { throw std::runtime_error("connection to 127.0.0.1:9 refused"); },
                  u"connection to 127.0.0.1:9 refused"},
        ErrorCase{
            "Utf8Message",
            [] { throw std::runtime_error("cannot write sslurl.txt: \u30c7\u30a3\u30b9\u30af"); },
            u"cannot write sslurl.txt: ディスク"},
        ErrorCase{"NotAStdException", [] { throw 42; }, u"An unexpected error occurred."}),
    [](const auto& test) { return std::string(test.param.what); });

class CloseTest : public WindowTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  void reach(Phase phase) {
    switch (phase) {
      case Phase::kCreated:
        return;
      case Phase::kWaitingForGame:
        log_in();
        return;
      case Phase::kGameConfirmed:
      case Phase::kFinished:
        log_in();
        ::SendMessageW(control(Control::kGameList), LB_SETCURSEL, 0, 0);
        click(Control::kOkButton);
        ASSERT_TRUE(session_state().game_confirmed);
        if (phase == Phase::kFinished) {
          window->tick();
          window->tick();
          ASSERT_EQ(steps->check_calls, 1);
        }
        return;
      case Phase::kLoginFailed:
        steps->base_url_answer = u"False";
        window->tick();
        ASSERT_EQ(window->status_text(), text_of(Message::kAccessFailed));
        return;
      case Phase::kAfterErrorBox:
        FAIL() << "the error box's phase is the Qt window's own case";
    }
  }
};

TEST_P(CloseTest, EndsTheMessageLoopWithStatusZero) {
  MainWindow& form = open();
  reach(GetParam().phase);
  const int calls_before = steps->calls();
  static MainWindow* target;
  static Close how;
  target = &form;
  how = GetParam().how;

  const int status = run_loop(form.handle(), [] {
    switch (how) {
      case Close::kCloseButton:
        ::SendMessageW(target->control(Control::kCloseButton), BM_CLICK, 0, 0);
        break;
      case Close::kEscape:
        ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
        break;
      case Close::kWindow:
        ::PostMessageW(target->handle(), WM_CLOSE, 0, 0);
        break;
    }
  });

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(form.terminated());
  EXPECT_EQ(steps->calls(), calls_before);
}

INSTANTIATE_TEST_SUITE_P(Phases, CloseTest, ::testing::ValuesIn(updater::testing::close_cases()),
                         [](const auto& test) { return std::string(test.param.what); });

TEST_F(WindowTest, RefusedCopyBuildsNoWindowAndEndsWithStatusZero) {
  updater::testing::expect_refused_copy_ends_at_once<MainWindow>(values);
  EXPECT_EQ(::FindWindowW(L"BrindlowUpdateWindow", nullptr), nullptr);
}

// The first picture is on screen before the HTTP and TLS libraries load.
TEST_F(WindowTest, HttpLibrariesLoadOnceTheFirstPictureIsOnScreen) {
  bool visible_at_prepare = false;
  bool nothing_left_to_paint = false;
  hosted = std::make_unique<updater::testing::HostedWindow<MainWindow>>(
      values,
      updater::testing::fake_steps_factory(steps,
                                           [&](FakeSteps& made) {
                                             made.on_prepare = [&] {
                                               HWND handle = window->handle();
                                               visible_at_prepare =
                                                   ::IsWindowVisible(handle) != FALSE;
                                               nothing_left_to_paint =
                                                   ::GetUpdateRect(handle, nullptr, FALSE) == FALSE;
                                             };
                                           }),
      kNoTicks);
  window = &hosted->window;
  EXPECT_EQ(steps->prepare_calls, 0);
  pump();
  EXPECT_EQ(steps->prepare_calls, 0);
  window->show();
  ASSERT_TRUE(pump_until([&] { return steps->prepare_calls > 0; }));
  pump();
  EXPECT_EQ(steps->prepare_calls, 1);
  EXPECT_TRUE(visible_at_prepare);
  EXPECT_TRUE(nothing_left_to_paint);
  EXPECT_EQ(steps->calls(), 0);
}

}  // namespace
}  // namespace updater::win32
