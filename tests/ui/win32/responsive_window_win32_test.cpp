// The Win32 window under Wine while a query waits on a loopback server that
// never answers: the window handles its messages but not its ticks, the
// pointer shows the busy shape, and a close ends the loop at once, quietly.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "protocol/http/http_client.h"
#include "session/messages.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/ui/win32/loop_runner.h"
#include "ui/win32/main_window.h"
#include "ui/window_layout.h"

namespace updater::win32 {
namespace {

using namespace std::chrono_literals;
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
constexpr UINT kProbeMessage = WM_APP + 40;

// The first step asks the server over the window's HTTP client; every step
// counts its calls.
struct ServerSteps : SessionSteps {
  ServerSteps(HttpClient& http_client, std::u16string address)
      : client(http_client), url(std::move(address)) {}

  void configure_http_client() override {
    client.configure(HttpTimeouts{kForever - 3s, kForever - 3s, kForever - 3s});
  }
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
  void check_installed_version() override { ++later_calls; }

  HttpClient& client;
  std::u16string url;
  bool waiting = false;
  int base_url_calls = 0;
  int later_calls = 0;
};

enum class Close { kCloseButton, kEscape, kWindow };

struct CloseCase {
  const char* what;
  Close how;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

// What the test sees from inside the wait. The probe is a window of the
// test's own; a thread of the test posts to it now and then, and the message
// is handled only when the window's wait pumps the thread's messages. (Posted
// from the probe itself, the queue would never run empty, and a window gets
// WM_PAINT only once it is.)
struct Watch {
  static inline ServerSteps* steps = nullptr;
  static inline ScriptServer* server = nullptr;
  static inline MainWindow* window = nullptr;
  static inline Close how = Close::kWindow;
  static inline HWND probe = nullptr;
  static inline int probes_during_wait = 0;
  static inline int label_paints = 0;
  static inline int paints_when_invalidated = -1;
  static inline int ticks_during_wait = 0;
  static inline int boxes = 0;
  static inline bool busy_pointer = false;
  static inline bool closed = false;
  static inline HHOOK message_hook = nullptr;
  static inline HHOOK box_hook = nullptr;

  static HCURSOR pointer_over(HWND control) {
    ::SetCursor(nullptr);
    ::SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return ::GetCursor();
  }

  static void close_window() {
    closed = true;
    switch (how) {
      case Close::kCloseButton:
        ::PostMessageW(window->control(Control::kCloseButton), BM_CLICK, 0, 0);
        break;
      case Close::kEscape:
        ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
        break;
      case Close::kWindow:
        ::PostMessageW(window->handle(), WM_CLOSE, 0, 0);
        break;
    }
  }

  // Once the request has arrived: the label is marked for repainting, and
  // once it has repainted, the window is closed.
  static void look() {
    if (!steps->waiting || closed) return;
    ++probes_during_wait;
    if (server->requests().size() == 1 && paints_when_invalidated < 0) {
      HWND close_button = window->control(Control::kCloseButton);
      busy_pointer = pointer_over(close_button) == ::LoadCursorW(nullptr, IDC_APPSTARTING) &&
                     pointer_over(window->handle()) == ::LoadCursorW(nullptr, IDC_APPSTARTING);
      // A tick that arrives anyway (as from a box's own loop) is dropped.
      ::SendMessageW(window->handle(), WM_TIMER, 1, 0);
      paints_when_invalidated = label_paints;
      ::InvalidateRect(window->control(Control::kStatusLabel), nullptr, TRUE);
    } else if (paints_when_invalidated >= 0 && label_paints > paints_when_invalidated) {
      close_window();
    }
  }

  static LRESULT CALLBACK probe_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kProbeMessage) {
      look();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK count_paints(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                                       UINT_PTR, DWORD_PTR) {
    if (message == WM_PAINT) ++label_paints;
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(control, count_paints, 7);
    return ::DefSubclassProc(control, message, wparam, lparam);
  }

  static LRESULT CALLBACK count_ticks(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const MSG*>(lparam);
    if (code == HC_ACTION && wparam == PM_REMOVE && message->message == WM_TIMER &&
        message->hwnd == window->handle() && steps->waiting) {
      ++ticks_during_wait;
    }
    return ::CallNextHookEx(message_hook, code, wparam, lparam);
  }

  static LRESULT CALLBACK count_boxes(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
      wchar_t name[16]{};
      ::GetClassNameW(reinterpret_cast<HWND>(wparam), name, 16);
      if (std::wstring_view(name) == L"#32770") ++boxes;
    }
    return ::CallNextHookEx(box_hook, code, wparam, lparam);
  }
};

class ResponsiveWindowTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  void SetUp() override {
    Watch::probes_during_wait = 0;
    Watch::label_paints = 0;
    Watch::paints_when_invalidated = -1;
    Watch::ticks_during_wait = 0;
    Watch::boxes = 0;
    Watch::busy_pointer = false;
    Watch::closed = false;
    Watch::server = &server;
    Watch::how = GetParam().how;
    WNDCLASSEXW probe_class{};
    probe_class.cbSize = sizeof probe_class;
    probe_class.lpfnWndProc = Watch::probe_procedure;
    probe_class.hInstance = ::GetModuleHandleW(nullptr);
    probe_class.lpszClassName = L"WaitProbe";
    ::RegisterClassExW(&probe_class);
    Watch::probe = ::CreateWindowExW(0, L"WaitProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(Watch::probe, nullptr);
    Watch::message_hook =
        ::SetWindowsHookExW(WH_GETMESSAGE, Watch::count_ticks, nullptr, ::GetCurrentThreadId());
    Watch::box_hook =
        ::SetWindowsHookExW(WH_CBT, Watch::count_boxes, nullptr, ::GetCurrentThreadId());
  }

  void TearDown() override {
    ::UnhookWindowsHookEx(Watch::message_hook);
    ::UnhookWindowsHookEx(Watch::box_hook);
    window.reset();
    ::DestroyWindow(Watch::probe);
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  MainWindow& open() {
    const std::string address = server.url("/base");
    window = std::make_unique<MainWindow>(
        values, guard,
        [this, address](SessionValues&, SessionView&, HttpClient& client) {
          auto made =
              std::make_unique<ServerSteps>(client, std::u16string(address.begin(), address.end()));
          Watch::steps = made.get();
          return made;
        },
        kFastTicks);
    Watch::window = window.get();
    ::SetWindowSubclass(window->control(Control::kStatusLabel), Watch::count_paints, 7, 0);
    window->show();
    return *window;
  }

  ScriptServer server;
  SessionValues values;
  updater::testing::FreeGuard guard;
  std::unique_ptr<MainWindow> window;
};

TEST_P(ResponsiveWindowTest, WindowRepaintsWithoutTicksAndACloseEndsTheWaitQuietly) {
  server.reply(Reply().stall_for(kForever));
  MainWindow& form = open();

  std::atomic<bool> done = false;
  std::thread poster([&done, probe = Watch::probe] {
    while (!done) {
      ::PostMessageW(probe, kProbeMessage, 0, 0);
      std::this_thread::sleep_for(kProbeInterval);
    }
  });
  const int status = testing::run_loop(form.handle(), nullptr, 2 * kForever);
  done = true;
  poster.join();

  EXPECT_EQ(status, 0) << "the close did not end the loop";
  EXPECT_TRUE(Watch::closed) << "the wait never repainted the label";
  EXPECT_GT(Watch::probes_during_wait, 0) << "no message was handled during the wait";
  EXPECT_GT(Watch::label_paints, Watch::paints_when_invalidated);
  EXPECT_TRUE(Watch::busy_pointer) << "the pointer did not show the busy shape";
  EXPECT_EQ(Watch::ticks_during_wait, 0) << "WM_TIMER was taken from the queue during the wait";
  EXPECT_TRUE(form.terminated());
  EXPECT_FALSE(Watch::steps->waiting);
  EXPECT_EQ(Watch::steps->base_url_calls, 1);
  EXPECT_EQ(Watch::steps->later_calls, 0);
  EXPECT_EQ(Watch::boxes, 0) << "an error box opened for the abandoned request";
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.wait_closed(0, 1s)) << "the connection stayed open";
  EXPECT_EQ(form.status_text(), message_text(Message::kAccessing, values.language_code));
  // Back to the window's own pointer once the step has returned.
  EXPECT_EQ(Watch::pointer_over(form.handle()), ::LoadCursorW(nullptr, IDC_ARROW));
}

INSTANTIATE_TEST_SUITE_P(Closes, ResponsiveWindowTest,
                         ::testing::Values(CloseCase{"CloseButton", Close::kCloseButton},
                                           CloseCase{"Escape", Close::kEscape},
                                           CloseCase{"WindowClosed", Close::kWindow}),
                         [](const auto& test) { return std::string(test.param.what); });

}  // namespace
}  // namespace updater::win32
