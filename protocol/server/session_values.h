#pragma once

#include <string>
#include <vector>

namespace updater {

// The values of the one update session that a run of the program performs.
// Each is written by exactly one step and none is ever reset; the controller
// owns the flags, the server queries write the texts.
struct SessionValues {
  std::u16string language_code;
  std::u16string base_url;
  std::u16string session_id;
  std::vector<std::u16string> game_ids;
  std::u16string selected_game;
  bool login_done = false;
  bool game_confirmed = false;
  int tick_state = 0;
  bool step_ok = false;
  // The last answer as one text, its lines joined with nothing between them.
  std::u16string response_text;
};

// The failure value of every server query.
inline constexpr std::u16string_view kFailureAnswer = u"False";

}  // namespace updater
