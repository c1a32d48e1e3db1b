#pragma once

#include <QString>

class QWidget;

namespace updater {

// Shows `message` in a modal box with the error icon and one OK button, and
// returns when the user has closed it. Timers keep running meanwhile.
void show_error_report(QWidget* parent, const QString& message);

// Queues the error box for `message`: it opens from the event loop once the
// event being handled is done. Qt does not fire a timer again while its own
// handler is still running, so a box opened inside a tick would stop the
// ticks for as long as it is open.
void report_error_later(QWidget* parent, const QString& message);

}  // namespace updater
