#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The part of the window that the game-list query fills: the list and the OK
// button beside it.
class GameListView {
 public:
  virtual ~GameListView() = default;
  virtual void set_game_list_visible(bool visible) = 0;
  virtual void set_game_list_multi_select(bool multi_select) = 0;
  virtual void add_game_list_item(std::u16string_view text) = 0;
  // Appends the items in their order, at once: a list of many thousand games
  // is laid out once instead of once per item.
  virtual void add_game_list_items(std::vector<std::u16string> texts) {
    for (const std::u16string& text : texts) add_game_list_item(text);
  }
  virtual void set_ok_button_visible(bool visible) = 0;
};

}  // namespace updater
