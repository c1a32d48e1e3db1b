#pragma once

#include "session/browser.h"

namespace updater {

// Opens a page with the desktop's "open" action: ShellExecuteW on Windows,
// xdg-open elsewhere. What it hands over is a BrowserAddress: an http:// or
// https:// URL, well formed.
class ShellBrowser : public Browser {
 public:
  bool open_url(const BrowserAddress& address) override;
};

}  // namespace updater
