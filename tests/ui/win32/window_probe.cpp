// The real Win32 window over scripted session steps, for looking at it
// (screenshots at each resolution): the login answers at once and the list
// holds three games; the window stays until it is closed.

#include <windows.h>

#include <memory>
#include <string>

#include "protocol/server/session_values.h"
#include "session/session_host.h"
#include "session/session_steps.h"
#include "session/session_view.h"
#include "ui/win32/main_window.h"

namespace {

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
    view.add_game_list_items({u"Velmora\u3000Chronicles", u"星の庭", u"Ashgrove\u3000Tactics"});
    view.set_game_list_visible(true);
    view.set_ok_button_visible(true);
    return u"ok";
  }
  std::u16string check_installed_version() override { return u"g1.dat"; }
  updater::SessionValues& values;
  updater::SessionView& view;
};

}  // namespace

int main() {
  updater::SessionValues values;
  updater::win32::MainWindow window;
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
