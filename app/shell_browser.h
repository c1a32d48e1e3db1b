#pragma once

#include <string_view>

#include "session/browser.h"

namespace updater {

// Opens a page with the desktop's "open" action: ShellExecuteW on Windows,
// xdg-open elsewhere. Only http:// and https:// URLs are handed over, as
// browser_address() makes them.
class ShellBrowser : public Browser {
 public:
  bool open_url(std::u16string_view url) override;
};

}  // namespace updater
