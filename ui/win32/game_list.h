#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace updater::win32 {

// The game list: a list box child of the main window. A list box's choice
// mode is fixed when it is created, so switching it creates a new list box
// in the old one's place (position, size, font, visibility, stacking and
// items carried over).
//
// Keyboard: the list box makes its first item current when it takes the
// focus, without choosing it, and an arrow key would move on from there. The
// first Up or Down while the current item is not chosen chooses it instead.
class GameList {
 public:
  // Creates the list box, hidden and with single choice, as the child
  // `control_id` of `parent`.
  GameList(HWND parent, int control_id);
  ~GameList();
  GameList(const GameList&) = delete;
  GameList& operator=(const GameList&) = delete;

  HWND handle() const { return list_; }
  bool multi_select() const { return multi_select_; }
  void set_multi_select(bool multi_select);
  void set_font(HFONT font);
  void add_items(const std::vector<std::u16string>& texts);
  // Draws a row, for the parent's WM_DRAWITEM: the text in the middle of
  // the row and the focus frame around it.
  void draw_item(const DRAWITEMSTRUCT& item) const;
  // The chosen item: the current one when it is chosen, else the first
  // chosen; -1 when none is.
  int chosen_index() const;

 private:
  HWND create(bool multi_select) const;

  HWND parent_;
  int control_id_;
  HFONT font_ = nullptr;
  bool multi_select_ = false;
  HWND list_ = nullptr;
};

}  // namespace updater::win32
