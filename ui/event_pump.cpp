#include "ui/event_pump.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>

namespace updater {

QtEventPump::~QtEventPump() { hide_busy_cursor(); }

WaitVerdict QtEventPump::while_waiting() {
  // Shown from the first wait on, so that a query which is answered at once
  // does not make the pointer flicker.
  if (!busy_cursor_shown_) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    busy_cursor_shown_ = true;
  }
  if (!abandon_) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return abandon_ ? WaitVerdict::kAbandon : WaitVerdict::kGoOn;
}

void QtEventPump::step_ended() { hide_busy_cursor(); }

void QtEventPump::hide_busy_cursor() {
  if (!busy_cursor_shown_) return;
  busy_cursor_shown_ = false;
  QGuiApplication::restoreOverrideCursor();
}

}  // namespace updater
