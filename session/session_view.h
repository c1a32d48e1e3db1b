#pragma once

#include <string>
#include <string_view>

#include "protocol/server/game_list_view.h"

namespace updater {

// The window operations that the session logic uses. Each is a plain
// synchronous call that takes effect at once.
class SessionView : public GameListView {
 public:
  // Lines joined by CR LF show as separate lines.
  virtual void set_status_text(std::u16string_view text) = 0;
  virtual std::u16string status_text() const = 0;
  // Zero-based index of the chosen item; -1 when none is chosen.
  virtual int chosen_game_index() const = 0;
  virtual void set_close_button_text(std::u16string_view text) = 0;
  // No further tick is delivered, and the event loop ends once the event
  // being handled is done.
  virtual void terminate_application() = 0;
};

}  // namespace updater
