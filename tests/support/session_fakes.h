#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/browser.h"
#include "tests/support/ascii_text.h"

namespace updater::testing {

// Records every page handed to the browser; `opens` says what it reports.
class RecordingBrowser : public Browser {
 public:
  bool open_url(const BrowserAddress& address) override {
    urls.push_back(address.text());
    return opens;
  }
  std::vector<std::u16string> urls;
  bool opens = true;
};

}  // namespace updater::testing
