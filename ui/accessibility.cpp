/*
 * Gives tagged windows their own accessible interface through a process-wide Qt factory.
 * install_accessibility marks the window and one control with dynamic properties. make_interface
 * then builds a FrameAccessible only for a widget carrying the frame mark and leaves every other
 * object to Qt's other factories. The frame's children are recomputed from the widget's current
 * children on every query, so showing or hiding controls changes the tree with nothing to notify.
 */
#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

namespace updater {
namespace {

constexpr char kFrameProperty[] = "updater_accessible_frame";
constexpr char kLeftOutProperty[] = "updater_accessible_left_out";

class FrameAccessible : public QAccessibleWidget {
 public:
  explicit FrameAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

  // Only the name is replaced, by the window title; every other kind falls back to the base class.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return widget()->windowTitle();
    return QAccessibleWidget::text(kind);
  }
  int childCount() const override { return static_cast<int>(shown_controls().size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> controls = shown_controls();
    if (index < 0 || index >= controls.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(controls[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    // A control that is hidden or left out gives -1, which agrees with child() and childCount().
    return static_cast<int>(shown_controls().indexOf(child->object()));
  }

 private:
  // Only direct children, in Qt's child order. Windows parented here, hidden controls and the
  // left-out control are skipped, so indices shift as controls appear.
  QList<QWidget*> shown_controls() const {
    QList<QWidget*> controls;
    for (QObject* object : widget()->children()) {
      auto* control = qobject_cast<QWidget*>(object);
      if (control == nullptr || control->isWindow() || control->isHidden()) continue;
      if (control->property(kLeftOutProperty).toBool()) continue;
      controls.append(control);
    }
    return controls;
  }
};

QAccessibleInterface* make_interface(const QString&, QObject* object) {
  // Returning nullptr lets Qt fall through to its other factories.
  if (object == nullptr || !object->isWidgetType() || !object->property(kFrameProperty).toBool()) {
    return nullptr;
  }
  return new FrameAccessible(static_cast<QWidget*>(object));
}

}  // namespace

void install_accessibility(QWidget* window, QWidget* left_out) {
  // Once per process; the factory is asked before Qt's own.
  static const bool installed = [] {
    QAccessible::installFactory(make_interface);
    return true;
  }();
  static_cast<void>(installed);
  window->setProperty(kFrameProperty, true);
  left_out->setProperty(kLeftOutProperty, true);
}

}  // namespace updater
