#pragma once

class QWidget;

namespace updater {

// What a screen reader sees of `window`: a frame named by its caption, whose
// children are the controls that are not hidden, leaving out `left_out` (a
// control that never says anything). Hidden controls and their items are
// out of the tree until they are shown again.
void install_accessibility(QWidget* window, QWidget* left_out);

}  // namespace updater
