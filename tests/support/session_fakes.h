#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/browser.h"

namespace updater::testing {

// ASCII test text as UTF-16.
inline std::u16string u16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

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
