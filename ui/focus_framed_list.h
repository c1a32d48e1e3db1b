#pragma once

#include <QListWidget>

namespace updater {

// A list that shows that it holds the keyboard with a frame around it, not
// around an item, so that no game looks chosen before one is: two pixels of
// the highlight colour while it has the focus, else one of the mid colour
// around one of the window's. Both take two pixels, so the items do not move
// when the focus comes and goes. Drawn here rather than by a style sheet,
// which would bring the whole style sheet engine in for this one frame.
class FocusFramedList : public QListWidget {
 public:
  explicit FocusFramedList(QWidget* parent);

 protected:
  bool event(QEvent* event) override;

 private:
  void paint_frame();
};

}  // namespace updater
