#include "ui/focus_framed_list.h"

#include <qdrawutil.h>

#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QRect>

namespace updater {
namespace {

constexpr int kFrameWidth = 2;

}  // namespace

FocusFramedList::FocusFramedList(QWidget* parent) : QListWidget(parent) {
  // A plain box of the frame's width keeps the viewport and the scroll bars
  // inside the frame; its own lines are painted over.
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(kFrameWidth);
}

bool FocusFramedList::event(QEvent* event) {
  // The scroll area paints its frame in its own paint event, the items in
  // the viewport's: the frame goes on top of the former.
  const bool handled = QListWidget::event(event);
  if (event->type() == QEvent::Paint) paint_frame();
  return handled;
}

void FocusFramedList::paint_frame() {
  QPainter painter(this);
  const QPalette& colours = palette();
  if (hasFocus()) {
    qDrawPlainRect(&painter, rect(), colours.color(QPalette::Highlight), kFrameWidth);
    return;
  }
  qDrawPlainRect(&painter, rect(), colours.color(QPalette::Mid), 1);
  qDrawPlainRect(&painter, rect().adjusted(1, 1, -1, -1), colours.color(QPalette::Window), 1);
}

}  // namespace updater
