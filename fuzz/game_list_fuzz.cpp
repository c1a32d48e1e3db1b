// The game-list answer decoded as the query decodes it. Either every entry
// becomes an id and a name, or the decoding stops with std::out_of_range at an
// entry without a name, carrying the ids and the names decoded before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/server/game_list.h"

namespace {

void check_games(const updater::GameList& games, bool stopped) {
  using updater::fuzz::property_failed;
  if (!stopped && games.names.size() != games.ids.size()) {
    property_failed("ids and names differ in number");
  }
  if (games.names.size() > games.ids.size()) property_failed("more names than ids");
  for (const std::u16string& name : games.names) {
    if (name.find(u'#') != std::u16string::npos) {
      property_failed("a display name still holds the space stand-in");
    }
  }
  for (const std::u16string& id : games.ids) {
    if (id.find(u' ') != std::u16string::npos) property_failed("an id holds a space");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  const std::u16string answer = fuzz::text_from_bytes(fuzz::as_bytes(data, size));
  std::u16string split_text;
  try {
    GameList games = decode_game_list(answer);
    split_text = games.split_answer;
    check_games(games, false);
  } catch (const GameListError& error) {
    split_text = error.decoded().split_answer;
    check_games(error.decoded(), true);  // a malformed entry: the error the window reports
  }
  if (split_text.find(u' ') != std::u16string::npos) {
    fuzz::property_failed("the split text holds a space");
  }
  return 0;
}
