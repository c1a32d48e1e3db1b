#pragma once

#include <string_view>

namespace updater {

// The part of the window that the game-list query fills: the list and the OK
// button beside it.
class GameListView {
 public:
  virtual ~GameListView() = default;
  virtual void SetGameListVisible(bool visible) = 0;
  virtual void SetGameListMultiSelect(bool multi_select) = 0;
  virtual void AddGameListItem(std::u16string_view text) = 0;
  virtual void SetOkButtonVisible(bool visible) = 0;
};

}  // namespace updater
