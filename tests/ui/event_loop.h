#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace updater::testing {

// Watches for the error box from inside its own event loop: records what it
// shows and presses its OK button once `until` holds, or at the deadline, so
// a failing test cannot hang on an open box.
class ErrorBoxWatcher {
 public:
  explicit ErrorBoxWatcher(
      std::function<bool()> until = [] { return true; },
      std::chrono::milliseconds deadline = std::chrono::seconds(10));

  bool seen = false;
  bool closed = false;
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;

 private:
  void poll();

  std::function<bool()> until_;
  std::chrono::milliseconds deadline_;
  QElapsedTimer clock_;
  QTimer poll_;
};

// What run_event_loop returns when `until` held, and when its watchdog fired.
inline constexpr int kConditionMet = 98;
inline constexpr int kLoopHung = 99;

// Runs the application's event loop as the program's entry does, with
// `action` as its first event. The loop ends by itself (a quit gives 0), or
// with kConditionMet once `until` holds; a watchdog ends a loop that hangs.
// Modal boxes are opened inside it too: once the application's loop has been
// quit, a nested loop started outside it would return at once. `until` is
// also polled while a query waits inside a handler.
int run_event_loop(const std::function<void()>& action, const std::function<bool()>& until = {},
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace updater::testing
