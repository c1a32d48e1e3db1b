#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "protocol/http/wait_hook.h"

class QWidget;

namespace updater {

// The text that the error report shows for the exception being handled:
// a std::exception's message read as UTF-8, a generic text for anything else.
QString current_error_message();

// Shows `message` in a modal box with the error icon and one OK button, and
// returns when the user has closed it. Timers keep running meanwhile.
void show_error_report(QWidget* parent, const QString& message);

// Queues the error box for `message`: it opens from the event loop once the
// event being handled is done. Qt does not fire a timer again while its own
// handler is still running, so a box opened inside a tick would stop the
// ticks for as long as it is open.
void report_error_later(QWidget* parent, const QString& message);

// Runs one event handler that the toolkit calls. An error that escapes it is
// reported in the error box; the event loop goes on and whatever the handler
// did before the error stays done. A request given up because the window
// was closed is no error: nothing is shown for it.
template <typename Handler>
void run_handler(QWidget* parent, Handler&& handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (const RequestAbandoned&) {
    // The application is ending already; the step ends quietly with it.
  } catch (...) {
    report_error_later(parent, current_error_message());
  }
}

}  // namespace updater
