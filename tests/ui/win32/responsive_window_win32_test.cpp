// The Win32 window under Wine while a query waits on a loopback server that
// never answers: the window handles its messages but not its ticks, the
// pointer shows the busy shape, and a close during any request of the session
// ends the loop at once, quietly, with nothing left behind.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "protocol/http/http_client.h"
#include "session/messages.h"
#include "session/update_steps.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"
#include "tests/support/window_fakes.h"
#include "tests/ui/win32/loop_runner.h"
#include "ui/win32/main_window.h"
#include "ui/window_layout.h"

namespace updater::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using layout::Control;
using updater::testing::Reply;
using updater::testing::ScriptServer;

// Far longer than any test waits: only a request given up ends it early.
constexpr std::chrono::milliseconds kForever = 15s;
// How often the probe looks while the query waits.
constexpr std::chrono::milliseconds kProbeInterval = 10ms;
// The window's own tick timer runs, fast, so that a tick would fall due
// many times during the wait.
constexpr std::chrono::milliseconds kFastTicks = 20ms;
// Long enough that the timer never ticks by itself; the test ticks.
constexpr std::chrono::milliseconds kNoTicks = 1h;
constexpr UINT kProbeMessage = WM_APP + 40;

HCURSOR pointer_over(HWND control) {
  ::SetCursor(nullptr);
  ::SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return ::GetCursor();
}

bool busy_pointer_over(HWND control) {
  return pointer_over(control) == ::LoadCursorW(nullptr, IDC_APPSTARTING);
}

// Calls `look` each time the thread handles its messages, from inside the
// window's wait too. A thread of the probe's own posts to a message-only
// window now and then; the message is handled only when something pumps the
// thread's messages. (Posted from the probe itself, the queue would never run
// empty, and a window gets WM_PAINT only once it is.)
class WaitProbe {
 public:
  explicit WaitProbe(std::function<void()> look) : look_(std::move(look)) {
    WNDCLASSEXW probe_class{};
    probe_class.cbSize = sizeof probe_class;
    probe_class.lpfnWndProc = procedure;
    probe_class.hInstance = ::GetModuleHandleW(nullptr);
    probe_class.lpszClassName = L"WaitProbe";
    ::RegisterClassExW(&probe_class);
    window_ = ::CreateWindowExW(0, L"WaitProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    poster_ = std::thread([this] {
      while (!done_) {
        ::PostMessageW(window_, kProbeMessage, 0, 0);
        std::this_thread::sleep_for(kProbeInterval);
      }
    });
  }
  ~WaitProbe() {
    done_ = true;
    poster_.join();
    ::DestroyWindow(window_);
  }
  WaitProbe(const WaitProbe&) = delete;
  WaitProbe& operator=(const WaitProbe&) = delete;

  bool made() const { return window_ != nullptr; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kProbeMessage) {
      auto* self = reinterpret_cast<WaitProbe*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self != nullptr) self->look_();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  std::function<void()> look_;
  HWND window_ = nullptr;
  std::atomic<bool> done_ = false;
  std::thread poster_;
};

// Counts the dialog boxes (an error box is one) that the thread goes to open
// while the counter lives, and refuses to create them, so that a box which
// should not open cannot hold the test in a loop of its own.
class BoxCounter {
 public:
  BoxCounter() {
    current_ = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, on_create, nullptr, ::GetCurrentThreadId());
  }
  ~BoxCounter() {
    ::UnhookWindowsHookEx(hook_);
    current_ = nullptr;
  }
  BoxCounter(const BoxCounter&) = delete;
  BoxCounter& operator=(const BoxCounter&) = delete;

  bool hooked() const { return hook_ != nullptr; }
  int boxes() const { return boxes_; }

 private:
  static LRESULT CALLBACK on_create(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND && current_ != nullptr) {
      wchar_t name[16]{};
      ::GetClassNameW(reinterpret_cast<HWND>(wparam), name, 16);
      if (std::wstring_view(name) == L"#32770") {
        ++current_->boxes_;
        return 1;
      }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline BoxCounter* current_ = nullptr;
  HHOOK hook_ = nullptr;
  int boxes_ = 0;
};

// Handles what is queued for a while after the loop has ended: an error box
// posted on the way out would open here.
void settle() {
  const Clock::time_point until = Clock::now() + 200ms;
  while (Clock::now() < until) {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(10ms);
  }
}

enum class Close {
  kCloseButton,
  kEscape,
  kWindow,  // WM_CLOSE, as the window manager or the task bar sends it
  // The thread's loop is told to end without the window's close: the window
  // is not terminated, and only the handler's own care keeps the error box
  // of the abandoned request away.
  kQuit,
};

void press_close(const MainWindow& window, Close how) {
  switch (how) {
    case Close::kCloseButton:
      ::PostMessageW(window.control(Control::kCloseButton), BM_CLICK, 0, 0);
      break;
    case Close::kEscape: {
      HWND focus = ::GetFocus();
      ::PostMessageW(focus != nullptr ? focus : window.handle(), WM_KEYDOWN, VK_ESCAPE, 1);
      break;
    }
    case Close::kWindow:
      ::PostMessageW(window.handle(), WM_CLOSE, 0, 0);
      break;
    case Close::kQuit:
      ::PostQuitMessage(0);
      break;
  }
}

// Leaves nothing of one test in the thread's queue for the next.
void drain_queue() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// ---------------------------------------------------------------------------
// Repaints, the busy pointer and the queued ticks, over a step that makes
// one request.

// The first step asks the server over the window's HTTP client; every step
// counts its calls.
struct ServerSteps : SessionSteps {
  ServerSteps(HttpClient& http_client, std::u16string address)
      : client(http_client), url(std::move(address)) {}

  void configure_http_client() override {
    client.configure(HttpTimeouts{kForever - 3s, kForever - 3s, kForever - 3s});
  }
  void prepare_http_client() override { client.prepare(); }
  std::u16string query_base_url() override {
    ++base_url_calls;
    waiting = true;
    try {
      client.head(url);
    } catch (...) {
      waiting = false;
      throw;
    }
    waiting = false;
    return u"https://127.0.0.1:8443";
  }
  std::u16string query_session_id() override {
    ++later_calls;
    return u"S1";
  }
  std::u16string query_game_list() override {
    ++later_calls;
    return u"ok";
  }
  std::u16string check_installed_version() override {
    ++later_calls;
    return u"none";
  }

  HttpClient& client;
  std::u16string url;
  bool waiting = false;
  int base_url_calls = 0;
  int later_calls = 0;
};

struct CloseWay {
  const char* what;
  Close how;
};
void PrintTo(const CloseWay& c, std::ostream* os) { *os << c.what; }

// What the message hooks see; they are plain functions, so the state is too.
struct Watch {
  static inline ServerSteps* steps = nullptr;
  static inline MainWindow* window = nullptr;
  static inline int label_paints = 0;
  static inline int ticks_during_wait = 0;
  static inline HHOOK message_hook = nullptr;

  static LRESULT CALLBACK count_paints(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR, DWORD_PTR) {
    if (message == WM_PAINT) ++label_paints;
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(control, count_paints, 7);
    return ::DefSubclassProc(control, message, wparam, lparam);
  }

  static LRESULT CALLBACK count_ticks(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_TIMER &&
        window != nullptr && message->hwnd == window->handle() && steps != nullptr &&
        steps->waiting) {
      ++ticks_during_wait;
    }
    return ::CallNextHookEx(message_hook, code, wparam, lparam);
  }
};

class ResponsiveWindowTest : public ::testing::TestWithParam<CloseWay> {
 protected:
  void SetUp() override {
    Watch::steps = nullptr;
    Watch::window = nullptr;
    Watch::label_paints = 0;
    Watch::ticks_during_wait = 0;
    Watch::message_hook =
        ::SetWindowsHookExW(WH_GETMESSAGE, Watch::count_ticks, nullptr, ::GetCurrentThreadId());
  }

  void TearDown() override {
    ::UnhookWindowsHookEx(Watch::message_hook);
    hosted.reset();
    window = nullptr;
    Watch::steps = nullptr;
    Watch::window = nullptr;
    drain_queue();
  }

  MainWindow& open() {
    const std::string address = server.url("/base");
    hosted = std::make_unique<updater::testing::HostedWindow<MainWindow>>(
        values,
        [address](SessionValues&, SessionView&, HttpClient& client) {
          auto made =
              std::make_unique<ServerSteps>(client, std::u16string(address.begin(), address.end()));
          Watch::steps = made.get();
          return made;
        },
        kFastTicks);
    window = &hosted->window;
    Watch::window = window;
    ::SetWindowSubclass(window->control(Control::kStatusLabel), Watch::count_paints, 7, 0);
    window->show();
    return *window;
  }

  ScriptServer server;
  SessionValues values;
  std::unique_ptr<updater::testing::HostedWindow<MainWindow>> hosted;
  MainWindow* window = nullptr;
};

TEST_P(ResponsiveWindowTest, WindowRepaintsWithoutTicksAndACloseEndsTheWaitQuietly) {
  server.reply(Reply().stall_for(kForever));
  MainWindow& form = open();

  // Once the request has arrived: the label is marked for repainting, and
  // once it has repainted, the window is closed.
  int probes_during_wait = 0;
  int paints_when_invalidated = -1;
  bool busy_pointer = false;
  bool closed = false;
  BoxCounter boxes;
  ASSERT_TRUE(boxes.hooked());
  int status = 0;
  {
    WaitProbe probe([&] {
      if (!Watch::steps->waiting || closed) return;
      ++probes_during_wait;
      if (server.requests().size() == 1 && paints_when_invalidated < 0) {
        busy_pointer = busy_pointer_over(form.control(Control::kCloseButton)) &&
                       busy_pointer_over(form.handle());
        // A tick that arrives anyway (as from a box's own loop) is dropped.
        ::SendMessageW(form.handle(), WM_TIMER, 1, 0);
        paints_when_invalidated = Watch::label_paints;
        ::InvalidateRect(form.control(Control::kStatusLabel), nullptr, TRUE);
      } else if (paints_when_invalidated >= 0 && Watch::label_paints > paints_when_invalidated) {
        closed = true;
        press_close(form, GetParam().how);
      }
    });
    ASSERT_TRUE(probe.made());
    status = testing::run_loop(form.handle(), nullptr, 2 * kForever);
  }
  settle();

  EXPECT_EQ(status, 0) << "the close did not end the loop";
  EXPECT_TRUE(closed) << "the wait never repainted the label";
  EXPECT_GT(probes_during_wait, 0) << "no message was handled during the wait";
  EXPECT_GT(Watch::label_paints, paints_when_invalidated);
  EXPECT_TRUE(busy_pointer) << "the pointer did not show the busy shape";
  EXPECT_EQ(Watch::ticks_during_wait, 0) << "WM_TIMER was taken from the queue during the wait";
  EXPECT_TRUE(form.terminated());
  EXPECT_FALSE(Watch::steps->waiting);
  EXPECT_EQ(Watch::steps->base_url_calls, 1);
  EXPECT_EQ(Watch::steps->later_calls, 0);
  EXPECT_EQ(boxes.boxes(), 0) << "an error box opened for the abandoned request";
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.wait_closed(0, 1s)) << "the connection stayed open";
  EXPECT_EQ(form.status_text(), message_text(Message::kAccessing, values.language_code));
  // Back to the window's own pointer once the step has returned.
  EXPECT_EQ(pointer_over(form.handle()), ::LoadCursorW(nullptr, IDC_ARROW));
}

INSTANTIATE_TEST_SUITE_P(Closes, ResponsiveWindowTest,
                         ::testing::Values(CloseWay{"CloseButton", Close::kCloseButton},
                                           CloseWay{"Escape", Close::kEscape},
                                           CloseWay{"WindowClosed", Close::kWindow}),
                         [](const auto& test) { return std::string(test.param.what); });

// ---------------------------------------------------------------------------
// A close during each request of the session's real steps.

struct CloseCase {
  const char* what;
  std::size_t stall_at;  // index of the request that is never answered
  Close how;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

class CloseDuringQueryTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  void SetUp() override { game.write_file("old.dat", "1"); }

  void TearDown() override {
    hosted.reset();
    window = nullptr;
    drain_queue();
  }

  // The window with the session steps the program uses, in a game folder
  // that holds the older release of the run's game.
  MainWindow& open() {
    const std::u16string bootstrap =
        updater::testing::u16("127.0.0.1:" + std::to_string(server.port()));
    hosted = std::make_unique<updater::testing::HostedWindow<MainWindow>>(
        values,
        [this, bootstrap](SessionValues& session, SessionView& view, HttpClient& client) {
          return std::make_unique<UpdateSteps>(session, view, client, browser, bootstrap,
                                               HttpTimeouts{kForever, kForever});
        },
        kNoTicks);
    window = &hosted->window;
    window->show();
    return *window;
  }

  // Logs in, chooses the first game and presses OK, as the player does, and
  // lets the next tick announce the check.
  void reach_the_check() {
    window->tick();
    HWND list = window->control(Control::kGameList);
    ASSERT_TRUE(::IsWindowVisible(list));
    ::SendMessageW(list, LB_SETCURSEL, 0, 0);
    ::SendMessageW(window->control(Control::kOkButton), BM_CLICK, 0, 0);
    window->tick();
    ASSERT_EQ(window->status_text(), message_text(Message::kChecking, values.language_code));
  }

  updater::testing::TempDir game;
  updater::testing::CurrentDir in_game{game.path()};
  ScriptServer server;
  SessionValues values;
  updater::testing::RecordingBrowser browser;
  std::unique_ptr<updater::testing::HostedWindow<MainWindow>> hosted;
  MainWindow* window = nullptr;
};

TEST_P(CloseDuringQueryTest, EndsAtOnceWithStatusZeroNoBoxAndNothingLeft) {
  const std::size_t stall_at = GetParam().stall_at;
  updater::testing::script_up_to(server, stall_at, kForever);
  MainWindow& form = open();
  // The requests from 6 on are the check's.
  if (stall_at >= 6) {
    ASSERT_NO_FATAL_FAILURE(reach_the_check());
  }
  const std::u16string status_before = form.status_text();

  BoxCounter boxes;
  ASSERT_TRUE(boxes.hooked());
  bool pressed = false;
  bool scratch_while_waiting = false;
  Clock::time_point pressed_at;
  int status = 0;
  {
    WaitProbe probe([&] {
      if (pressed || server.requests().size() != stall_at + 1 ||
          !busy_pointer_over(form.handle())) {
        return;
      }
      pressed = true;
      scratch_while_waiting = updater::testing::scratch_files_left(game.path());
      pressed_at = Clock::now();
      press_close(form, GetParam().how);
    });
    ASSERT_TRUE(probe.made());
    status = testing::run_loop(
        form.handle(), [&form] { form.tick(); }, 2 * kForever);
  }
  const Clock::duration took = Clock::now() - pressed_at;
  settle();

  ASSERT_TRUE(pressed) << "request " << stall_at << " never waited";
  EXPECT_EQ(status, 0);
  // At once, not after the read limit: nothing waits for the server.
  EXPECT_LT(took, 2s);
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), stall_at + 1) << "a request went out after the close";
  EXPECT_TRUE(server.wait_closed(requests.back().connection, 1s)) << "the connection stayed open";
  // The GET of each query writes its answer into a scratch file as it comes.
  const bool download = stall_at % 2 == 1;
  EXPECT_EQ(scratch_while_waiting, download);
  EXPECT_FALSE(updater::testing::scratch_files_left(game.path()));
  EXPECT_TRUE(browser.urls.empty());
  EXPECT_EQ(form.status_text(), status_before);
  EXPECT_EQ(pointer_over(form.handle()), ::LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(boxes.boxes(), 0) << "an error box opened for the abandoned request";
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, CloseDuringQueryTest,
                         ::testing::Values(CloseCase{"BaseUrlProbe", 0, Close::kCloseButton},
                                           CloseCase{"BaseUrlDownload", 1, Close::kCloseButton},
                                           CloseCase{"SessionIdProbe", 2, Close::kCloseButton},
                                           CloseCase{"SessionIdDownload", 3, Close::kEscape},
                                           CloseCase{"GameListProbe", 4, Close::kCloseButton},
                                           CloseCase{"GameListDownload", 5, Close::kWindow},
                                           CloseCase{"CheckProbe", 6, Close::kCloseButton},
                                           CloseCase{"CheckDownload", 7, Close::kCloseButton},
                                           CloseCase{"CheckByEscape", 7, Close::kEscape},
                                           CloseCase{"CheckByWindowClose", 6, Close::kWindow},
                                           CloseCase{"BaseUrlProbeByQuit", 0, Close::kQuit},
                                           CloseCase{"CheckDownloadByQuit", 7, Close::kQuit}),
                         [](const auto& test) { return std::string(test.param.what); });

}  // namespace
}  // namespace updater::win32
