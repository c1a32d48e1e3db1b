#include "ui/error_report.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QWidget>

namespace updater {

void show_error_report(QWidget* parent, const QString& message) {
  const QString title = parent != nullptr ? parent->windowTitle() : QString();
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void report_error_later(QWidget* parent, const QString& message) {
  // The window as context: should it be gone first, no box opens for it.
  QObject* context =
      parent != nullptr ? static_cast<QObject*>(parent) : QCoreApplication::instance();
  QMetaObject::invokeMethod(
      context, [parent, message] { show_error_report(parent, message); }, Qt::QueuedConnection);
}

}  // namespace updater
