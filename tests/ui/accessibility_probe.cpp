// The real window over scripted session steps, for the screen-reader test
// (accessibility_test.py): the login answers at once, the list holds three
// games, and the check ends in the update that no browser could open, with
// the address in the status. A tick every 300 ms; the test drives the keys.

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "protocol/server/session_values.h"
#include "session/messages.h"
#include "session/session_host.h"
#include "session/session_steps.h"
#include "session/session_view.h"
#include "ui/main_window.h"

namespace {

using updater::Message;
using updater::message_text;

struct ScriptedSteps : updater::SessionSteps {
  ScriptedSteps(updater::SessionValues& session_values, updater::SessionView& session_view)
      : values(session_values), view(session_view) {}
  void configure_http_client() override {}
  void prepare_http_client() override {}
  std::u16string query_base_url() override { return u"https://127.0.0.1:8443"; }
  std::u16string query_session_id() override { return u"S1"; }
  std::u16string query_game_list() override {
    values.game_ids = {u"g1", u"g2", u"g3"};
    view.set_game_list_multi_select(false);
    view.add_game_list_items({u"Velmora Chronicles", u"星の庭", u"Ashgrove Tactics"});
    view.set_game_list_visible(true);
    view.set_ok_button_visible(true);
    return u"ok";
  }
  std::u16string check_installed_version() override {
    view.set_status_text(
        updater::line_add(message_text(Message::kUpdateAvailableOpenByHand, values.language_code),
                          u"https://127.0.0.1:8443/download.php?sid=S1"));
    view.announce_status();
    return u"g1.dat|g0.dat";
  }
  updater::SessionValues& values;
  updater::SessionView& view;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  updater::SessionValues values;
  updater::MainWindow window;
  // Wired as the program wires them, with a tick every 300 ms.
  updater::SessionHost host(
      values, window,
      [](updater::SessionValues& session, updater::SessionView& view, updater::HttpClient&) {
        return std::make_unique<ScriptedSteps>(session, view);
      },
      std::chrono::milliseconds(300));
  window.attach(host);
  return window.run();
}
