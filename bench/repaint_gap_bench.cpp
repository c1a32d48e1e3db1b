// The longest time the real window goes without a repaint while a query
// waits on a server that stalls, against the same window idle in the event
// loop (the floor). Something asks for a repaint every 5 ms, as an exposure
// by another window or a desktop's "are you alive" ping would; each row's
// time is the longest gap between two paints of the window in one run, as a
// mean over the runs, and longest_ms the worst run.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
// --stall-ms=N sets how long the server stalls (default 1000).

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/floor_ratio.h"
#include "bench/paint_gaps.h"
#include "session/update_steps.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fakes.h"
#include "ui/main_window.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using updater::testing::ScriptServer;

long stall_ms = 1000;

// Notes the time of every paint of the widget it watches.
class PaintClock : public QObject {
 public:
  using QObject::QObject;
  std::vector<Clock::time_point> paints;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) paints.push_back(Clock::now());
    return false;
  }
};

// One run: the window shown, repaints asked for all along, and `during`
// called from the event loop; returns the longest gap while it ran.
template <typename During>
Clock::duration measure(updater::MainWindow& window, During&& during) {
  PaintClock clock;
  window.installEventFilter(&clock);
  QTimer exposer;
  QObject::connect(&exposer, &QTimer::timeout, &window, [&window] { window.update(); });
  exposer.start(5);
  Clock::time_point from;
  Clock::time_point to;
  QTimer::singleShot(50, &window, [&] {
    from = Clock::now();
    during();
    to = Clock::now();
    QCoreApplication::exit(0);
  });
  QApplication::exec();
  window.removeEventFilter(&clock);
  return updater::bench::longest_gap(clock.paints, from, to);
}

void run(benchmark::State& state, bool query) {
  const updater::testing::TempDir dir;
  const updater::testing::CurrentDir cwd(dir.path());
  Clock::duration longest{};
  for (auto _ : state) {
    ScriptServer server;
    // The bootstrap's probe waits, then fails: the login ends with "False".
    server.reply(updater::testing::Reply().stall_for(std::chrono::milliseconds(stall_ms),
                                                     updater::testing::http_response(404)));
    updater::SessionValues values;
    updater::testing::RecordingBrowser browser;
    const std::u16string host = u"127.0.0.1:" + [&] {
      const std::string port = std::to_string(server.port());
      return std::u16string(port.begin(), port.end());
    }();
    updater::testing::HostedWindow<updater::MainWindow> hosted(
        values,
        [&](updater::SessionValues& session, updater::SessionView& view,
            updater::HttpClient& client) {
          return std::make_unique<updater::UpdateSteps>(session, view, client, browser, host,
                                                        updater::HttpTimeouts{5000ms, 5000ms});
        },
        std::chrono::hours(1));
    updater::MainWindow& window = hosted.window;
    window.show();
    const Clock::duration gap = measure(window, [&] {
      if (query) {
        window.tick();
      } else {
        // Idle in the event loop for as long as the query would wait.
        QTimer::singleShot(std::chrono::milliseconds(stall_ms), [] { QCoreApplication::exit(0); });
        QApplication::exec();
      }
    });
    state.SetIterationTime(std::chrono::duration<double>(gap).count());
    longest = std::max(longest, gap);
  }
  // The row's time is the mean over the runs; this is the worst of them.
  state.counters["longest_ms"] = std::chrono::duration<double, std::milli>(longest).count();
}

void BM_RepaintGapWhileQueryWaits(benchmark::State& state) { run(state, true); }
void BM_RepaintGapWhileQueryWaits_floor(benchmark::State& state) { run(state, false); }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  stall_ms = updater::bench::take_flag(argc, argv, "stall-ms", 1000);
  QApplication app(argc, argv);
  for (auto [name, function] :
       {std::pair{"BM_RepaintGapWhileQueryWaits_floor", &BM_RepaintGapWhileQueryWaits_floor},
        std::pair{"BM_RepaintGapWhileQueryWaits", &BM_RepaintGapWhileQueryWaits}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return updater::bench::run_with_ratios(argc, argv);
}
