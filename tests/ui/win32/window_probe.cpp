// The real Win32 window over scripted session steps, for looking at it
// (screenshots at each resolution): the login answers at once and the list
// holds three games; the window stays until it is closed.

#include "tests/support/scripted_window.h"
#include "ui/win32/main_window.h"

int main() {
  return updater::testing::run_scripted_window<updater::win32::MainWindow>(
      {{u"Velmora\u3000Chronicles", u"星の庭", u"Ashgrove\u3000Tactics"}, u"", u"g1.dat"});
}
