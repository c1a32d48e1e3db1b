#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/server/protocol_names.h"

namespace updater {

// The values of the one update session that the server protocol reads and
// writes. Each is written by exactly one step and none is ever reset; the
// server queries write the texts and the ids, the OK press the chosen game.
struct SessionValues {
  std::u16string language_code;
  std::u16string base_url;
  std::u16string session_id;
  std::vector<std::u16string> game_ids;
  std::u16string selected_game;
  // The last answer as one text, its lines joined with nothing between them.
  std::u16string response_text;
};

// The failure value of every server query.
inline constexpr std::u16string_view kFailureAnswer = kFailureWord.utf16();

}  // namespace updater
