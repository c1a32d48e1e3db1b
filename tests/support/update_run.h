#pragma once

#include <string>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/session_controller.h"
#include "session/update_steps.h"
#include "tests/support/recording_view.h"
#include "tests/support/session_fakes.h"

namespace updater::testing {

// One update session wired as the program wires it (the real HTTP client,
// fetch, server queries, check and controller), with a recording window and
// browser in place of the real ones.
struct UpdateRun {
  UpdateRun(std::u16string bootstrap_host, HttpTimeouts timeouts)
      : steps(values, view, client, browser, std::move(bootstrap_host), timeouts) {}

  // Window creation and the login tick.
  void log_in() {
    controller.start();
    controller.tick();
  }

  // Chooses item `index`, presses OK, and runs the two ticks up to the outcome.
  void choose_and_check(int index) {
    view.chosen_index = index;
    controller.confirm_game();
    controller.tick();
    controller.tick();
  }

  SessionValues values;
  RecordingView view;
  RecordingBrowser browser;
  HttpClient client;
  UpdateSteps steps;
  SessionController controller{values, view, steps};
};

}  // namespace updater::testing
