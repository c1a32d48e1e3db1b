#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The games of a game-list answer.
struct GameList {
  // One id per entry, in answer order.
  std::vector<std::u16string> ids;
  // The display names as the list shows them, one per decoded entry.
  std::vector<std::u16string> names;
  // The answer as it was split, every space replaced by "#": what stays the
  // last answer when a malformed entry stops the decoding.
  std::u16string split_answer;
};

// A game list answer that cannot be decoded into ids and names. The message
// names the URL it came from; the cause is the fault alone. It carries what
// was decoded before the malformed entry, so that the caller can leave those
// names in the list.
class GameListError : public std::out_of_range {
 public:
  GameListError(const std::string& message, std::string cause, GameList decoded);
  const std::string& cause() const noexcept { return cause_; }
  // One id slot per entry, filled up to the malformed entry (with its id,
  // when it has one) and empty after it; the names of the entries before it.
  const GameList& decoded() const noexcept { return *decoded_; }

 private:
  std::string cause_;
  // Shared, so that copying the exception cannot fail.
  std::shared_ptr<const GameList> decoded_;
};

// Decodes a game-list answer that is not "False": entries separated by "|",
// each an id and a display name separated by ",". Every space of the answer
// stands in as "#" while it is split (a blank would end an item), and a "#"
// in a name is shown as an ideographic space. The split answer is kept in
// the result, and in the error's decoded part. An entry without a display
// name stops the decoding with GameListError.
GameList decode_game_list(std::u16string_view answer);

}  // namespace updater
