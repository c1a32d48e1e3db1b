#pragma once

#include <string_view>

namespace updater {

// The part of the window that the game-list query fills: the list and the OK
// button beside it.
class GameListView {
 public:
  virtual ~GameListView() = default;
  virtual void set_game_list_visible(bool visible) = 0;
  virtual void set_game_list_multi_select(bool multi_select) = 0;
  virtual void add_game_list_item(std::u16string_view text) = 0;
  virtual void set_ok_button_visible(bool visible) = 0;
};

}  // namespace updater
