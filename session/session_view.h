#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// The window operations that the session logic uses. Each is a plain
// synchronous call that takes effect at once.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // Lines joined by CR LF show as separate lines.
  virtual void set_status_text(std::u16string_view text) = 0;
  virtual std::u16string status_text() const = 0;
  virtual void set_game_list_visible(bool visible) = 0;
  virtual void set_game_list_multi_select(bool multi_select) = 0;
  virtual void add_game_list_item(std::u16string_view text) = 0;
  // Appends the items in their order, at once: a list of many thousand games
  // is laid out once instead of once per item.
  virtual void add_game_list_items(std::vector<std::u16string> texts) {
    for (const std::u16string& text : texts) add_game_list_item(text);
  }
  // Zero-based index of the chosen item; -1 when none is chosen.
  virtual int chosen_game_index() const = 0;
  virtual void set_ok_button_visible(bool visible) = 0;
  virtual void set_close_button_text(std::u16string_view text) = 0;
  // The status now holds an outcome or an error, which is the session's
  // answer to the player: the window lets the keyboard reach it (to copy an
  // address shown there) and makes a screen reader speak it.
  virtual void announce_status() {}
  // No further tick is delivered, and the event loop ends once the event
  // being handled is done.
  virtual void terminate_application() = 0;
};

}  // namespace updater
