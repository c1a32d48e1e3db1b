/*
 * Test helpers that run the Qt application's event loop under a time limit. run_event_loop queues
 * `action` on a zero-delay timer so it runs as the loop's first event. It polls `until` every 5 ms
 * and exits with kConditionMet when it holds, and a single-shot watchdog exits with kLoopHung once
 * `limit` has passed. ErrorBoxWatcher polls for the active modal QMessageBox on its own 5 ms
 * timer. It copies the box's text, title, icon, buttons and modality on first sight, then clicks
 * OK, so it has to exist before the loop that opens the box runs.
 */
#include "tests/ui/event_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <utility>

namespace updater::testing {

ErrorBoxWatcher::ErrorBoxWatcher(std::function<bool()> until, std::chrono::milliseconds deadline)
    : until_(std::move(until)), deadline_(deadline) {
  clock_.start();
  poll_.setInterval(5);
  QObject::connect(&poll_, &QTimer::timeout, [this] { poll(); });
  poll_.start();
}

void ErrorBoxWatcher::poll() {
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  const bool late = clock_.elapsed() > deadline_.count();
  // With no box showing, polling goes on until the deadline and then stops, so a box that never
  // appears does not keep the timer alive.
  if (box == nullptr) {
    if (late) poll_.stop();
    return;
  }
  if (!seen) {
    seen = true;
    text = box->text();
    title = box->windowTitle();
    icon = box->icon();
    buttons = box->standardButtons();
    modal = box->isModal();
  }
  // `until_` is only asked while a box is open, so a condition that counts events first runs once
  // the box is on screen.
  if (until_() || late) {
    poll_.stop();
    closed = true;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  }
}

int run_event_loop(const std::function<void()>& action, const std::function<bool()>& until,
                   std::chrono::milliseconds limit) {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kLoopHung); });
  watchdog.start(limit);
  QTimer first;
  first.setSingleShot(true);
  if (action) QObject::connect(&first, &QTimer::timeout, action);
  // A zero interval fires on the loop's first pass, after exec has started, so a modal box opened
  // by the action nests inside this loop.
  first.start(0);
  QTimer poll;
  if (until) {
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (until()) QCoreApplication::exit(kConditionMet);
    });
    poll.start(5);
  }
  return QApplication::exec();
}

}  // namespace updater::testing
