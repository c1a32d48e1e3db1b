#include "protocol/server/game_list.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "protocol/text/delimited.h"

namespace updater {

namespace {

// Stands in for every space of the game list while it is split, since a blank
// would end an item; it is shown as an ideographic space afterwards.
constexpr std::u16string_view kSpaceStandIn = u"#";
constexpr std::u16string_view kIdeographicSpace = u"\u3000";

}  // namespace

GameListError::GameListError(const std::string& message, std::string cause, GameList decoded)
    : std::out_of_range(message),
      cause_(std::move(cause)),
      decoded_(std::make_shared<const GameList>(std::move(decoded))) {}

GameList decode_game_list(std::u16string_view answer) {
  GameList games;
  games.split_answer = replace_all(answer, u" ", kSpaceStandIn);
  const std::vector<std::u16string> entries = split_delimited(games.split_answer, u'|');
  games.ids.resize(entries.size());
  games.names.reserve(entries.size());
  const auto malformed = [&](std::size_t i, const char* what) {
    const std::string cause = "game list not decodable: entry " + std::to_string(i + 1) + " of " +
                              std::to_string(entries.size()) + what;
    return GameListError(cause, cause, std::move(games));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::u16string> fields = split_delimited(entries[i], u',');
    if (fields.empty()) throw malformed(i, " is empty");
    games.ids[i] = std::move(fields[0]);
    if (fields.size() < 2) throw malformed(i, " has no display name");
    games.names.push_back(replace_all(fields[1], kSpaceStandIn, kIdeographicSpace));
  }
  return games;
}

}  // namespace updater
