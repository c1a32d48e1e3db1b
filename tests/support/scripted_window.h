#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/messages.h"
#include "session/session_steps.h"
#include "session/session_view.h"
#include "tests/support/window_fakes.h"

// The real window over scripted session steps, for the programs that show
// it to be looked at or read (the probes of both windows).
namespace updater::testing {

struct WindowScript {
  std::vector<std::u16string> names;
  // When not empty, the check ends in the update that no browser could
  // open, with this address in the status, announced.
  std::u16string address;
  // The check's answer: the game's files.
  std::u16string files;
};

// The login answers at once, the list holds the script's games, and the
// check ends as the script says.
struct ScriptedSteps : SessionSteps {
  ScriptedSteps(WindowScript window_script, SessionValues& session_values,
                SessionView& session_view)
      : script(std::move(window_script)), values(session_values), view(session_view) {}
  void configure_http_client() override {}
  void prepare_http_client() override {}
  std::u16string query_base_url() override { return u"https://127.0.0.1:8443"; }
  std::u16string query_session_id() override { return u"S1"; }
  std::u16string query_game_list() override {
    values.game_ids.clear();
    for (std::size_t i = 1; i <= script.names.size(); ++i) {
      const std::string number = std::to_string(i);
      values.game_ids.push_back(u"g" + std::u16string(number.begin(), number.end()));
    }
    view.set_game_list_multi_select(false);
    view.add_game_list_items(script.names);
    view.set_game_list_visible(true);
    view.set_ok_button_visible(true);
    return u"ok";
  }
  std::u16string check_installed_version() override {
    if (!script.address.empty()) {
      view.set_status_text(line_add(
          message_text(Message::kUpdateAvailableOpenByHand, values.language_code), script.address));
      view.announce_status();
    }
    return script.files;
  }

  WindowScript script;
  SessionValues& values;
  SessionView& view;
};

// Wires the window as the program wires them, with a tick every 300 ms, and
// runs it until it is closed; returns the loop's status.
template <typename Window>
int run_scripted_window(const WindowScript& script) {
  SessionValues values;
  HostedWindow<Window> hosted(
      values,
      [&script](SessionValues& session, SessionView& view, HttpClient&) {
        return std::make_unique<ScriptedSteps>(script, session, view);
      },
      std::chrono::milliseconds(300));
  return hosted.window.run();
}

}  // namespace updater::testing
