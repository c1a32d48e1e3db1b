// The real window over scripted session steps, for the screen-reader test
// (accessibility_test.py): the login answers at once, the list holds three
// games, and the check ends in the update that no browser could open, with
// the address in the status. A tick every 300 ms; the test drives the keys.

#include <QApplication>

#include "tests/support/scripted_window.h"
#include "ui/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return updater::testing::run_scripted_window<updater::MainWindow>(
      {{u"Velmora Chronicles", u"星の庭", u"Ashgrove Tactics"},
       u"https://127.0.0.1:8443/download.php?sid=S1",
       u"g1.dat|g0.dat"});
}
