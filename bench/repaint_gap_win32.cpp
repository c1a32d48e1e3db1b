// The longest time the Win32 window goes without a repaint while a query
// waits on a server that stalls, against the same window idle in its message
// loop (the floor); run under Wine by bench/window_bench_win32.sh. A thread of
// its own asks for a repaint of the whole window every 5 ms, as an exposure
// by another window would; a run's figure is the longest gap between two
// paints of the window while the query waits (or the window idles as long),
// and each row gives the mean over the runs and the worst run.
//
//   repaint_gap_win32 [--runs=N] [--stall-ms=N]      (defaults 5 and 1000)
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/flags.h"
#include "bench/paint_gaps.h"
#include "session/update_steps.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fakes.h"
#include "ui/win32/main_window.h"
#include "ui/win32/message_loop.h"

namespace {

using namespace std::chrono_literals;
using updater::bench::Clock;

constexpr UINT_PTR kPaintTimesId = 9;
constexpr std::chrono::milliseconds kExposeInterval = 5ms;

// Notes the time of every WM_PAINT of the window while it lives.
class PaintTimes {
 public:
  explicit PaintTimes(HWND window) : window_(window) {
    ::SetWindowSubclass(window_, note, kPaintTimesId, reinterpret_cast<DWORD_PTR>(this));
  }
  ~PaintTimes() { ::RemoveWindowSubclass(window_, note, kPaintTimesId); }
  PaintTimes(const PaintTimes&) = delete;
  PaintTimes& operator=(const PaintTimes&) = delete;

  std::vector<Clock::time_point> times;

 private:
  static LRESULT CALLBACK note(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                               DWORD_PTR self) {
    if (message == WM_PAINT) reinterpret_cast<PaintTimes*>(self)->times.push_back(Clock::now());
    return ::DefSubclassProc(window, message, wparam, lparam);
  }

  HWND window_;
};

// Marks the whole window for repainting every kExposeInterval while it
// lives, from a thread of its own, so that the window's own thread repaints
// only when it handles its messages.
class Exposer {
 public:
  explicit Exposer(HWND window)
      : thread_([this, window] {
          while (!done_) {
            ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            std::this_thread::sleep_for(kExposeInterval);
          }
        }) {}
  ~Exposer() {
    done_ = true;
    thread_.join();
  }
  Exposer(const Exposer&) = delete;
  Exposer& operator=(const Exposer&) = delete;

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Runs the program's message loop for `span`.
void idle_for(HWND window, std::chrono::milliseconds span) {
  const UINT_PTR timer = ::SetTimer(nullptr, 0, static_cast<UINT>(span.count()),
                                    [](HWND, UINT, UINT_PTR, DWORD) { ::PostQuitMessage(0); });
  updater::win32::run_message_loop(window);
  ::KillTimer(nullptr, timer);
}

// One run: the window shown, repaints asked for all along, and the login
// tick, whose bootstrap probe waits `stall` and then fails (or the loop for
// as long); returns the longest gap meanwhile.
Clock::duration one_run(bool query, std::chrono::milliseconds stall) {
  updater::testing::ScriptServer server;
  server.reply(updater::testing::Reply().stall_for(stall, updater::testing::http_response(404)));
  updater::SessionValues values;
  updater::testing::RecordingBrowser browser;
  const std::u16string host = updater::testing::u16("127.0.0.1:" + std::to_string(server.port()));
  updater::testing::HostedWindow<updater::win32::MainWindow> hosted(
      values,
      [&](updater::SessionValues& session, updater::SessionView& view,
          updater::HttpClient& client) {
        return std::make_unique<updater::UpdateSteps>(
            session, view, client, browser, host, updater::HttpTimeouts{stall + 5s, stall + 5s});
      },
      std::chrono::hours(1));
  updater::win32::MainWindow& window = hosted.window;
  window.show();
  idle_for(window.handle(), 50ms);
  PaintTimes paints(window.handle());
  Exposer exposer(window.handle());
  const Clock::time_point from = Clock::now();
  if (query) {
    window.tick();
  } else {
    idle_for(window.handle(), stall);
  }
  const Clock::time_point to = Clock::now();
  return updater::bench::longest_gap(paints.times, from, to);
}

struct Row {
  double sum_ms = 0;
  double worst_ms = 0;
  void add(Clock::duration gap) {
    const double ms = std::chrono::duration<double, std::milli>(gap).count();
    sum_ms += ms;
    worst_ms = std::max(worst_ms, ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long runs = std::max(1L, updater::bench::take_flag(argc, argv, "runs", 5));
  const std::chrono::milliseconds stall(updater::bench::take_flag(argc, argv, "stall-ms", 1000));
  // The scratch files of the queries go to a folder of the run's own.
  const updater::testing::TempDir dir;
  const updater::testing::CurrentDir cwd(dir.path());
  Row waiting;
  Row idle;
  for (long run = 0; run < runs; ++run) {
    idle.add(one_run(false, stall));
    waiting.add(one_run(true, stall));
  }
  std::printf("longest gap while a query waits  mean %6.1f ms  worst %6.1f ms\n",
              waiting.sum_ms / runs, waiting.worst_ms);
  std::printf("longest gap idle in the loop     mean %6.1f ms  worst %6.1f ms  (floor)\n",
              idle.sum_ms / runs, idle.worst_ms);
  std::printf("ratio %.2fx of its floor (%ld runs each, interleaved; the server stalls %lld ms)\n",
              idle.sum_ms > 0 ? waiting.sum_ms / idle.sum_ms : 0.0, runs,
              static_cast<long long>(stall.count()));
  return 0;
}
