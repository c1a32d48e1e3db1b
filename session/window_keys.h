#pragma once

namespace updater {

// The rules of the keys and the mouse that both windows share; each window
// reads its own controls and carries the answer out with its own toolkit.

// OK is pressed by Enter or a double click only while OK shows and a game is
// chosen: a list that broke off while it was filled shows OK hidden, and the
// current item alone is no choice.
constexpr bool ok_may_be_pressed(bool ok_shown, int chosen_index) {
  return ok_shown && chosen_index >= 0;
}

enum class EnterAction { kNothing, kClose, kPressOk };

// Enter on the close button closes; anywhere else it presses OK when OK may
// be pressed, and does nothing otherwise.
constexpr EnterAction enter_action(bool close_button_focused, bool ok_shown, int chosen_index) {
  if (close_button_focused) return EnterAction::kClose;
  return ok_may_be_pressed(ok_shown, chosen_index) ? EnterAction::kPressOk : EnterAction::kNothing;
}

}  // namespace updater
