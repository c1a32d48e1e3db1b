/*
 * Checks, over a table of focus, OK-button visibility and chosen list index, which action Enter
 * takes and whether a double click may press OK.
 */
#include "session/window_keys.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(WindowKeysTest, EnterClosesOnTheCloseButtonAndPressesOkOnlyWithAGameAndOkShown) {
  struct Case {
    bool close_focused;
    bool ok_shown;
    int chosen;
    EnterAction enter;
    bool double_click_presses_ok;
  };
  // In these rows Enter on the focused close button closes; otherwise OK must be shown and the
  // index must be 0 or more, where -1 means no game chosen.
  const Case cases[] = {
      {true, true, 0, EnterAction::kClose, true},
      {true, false, -1, EnterAction::kClose, false},
      {false, true, 2, EnterAction::kPressOk, true},
      {false, true, 0, EnterAction::kPressOk, true},
      {false, true, -1, EnterAction::kNothing, false},
      // A list that broke off while it was filled: a game chosen, OK hidden.
      {false, false, 1, EnterAction::kNothing, false},
      {false, false, -1, EnterAction::kNothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.close_focused << c.ok_shown << c.chosen);
    EXPECT_EQ(enter_action(c.close_focused, c.ok_shown, c.chosen), c.enter);
    EXPECT_EQ(ok_may_be_pressed(c.ok_shown, c.chosen), c.double_click_presses_ok);
  }
}

}  // namespace
}  // namespace updater
