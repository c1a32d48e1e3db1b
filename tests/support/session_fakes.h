#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/browser.h"
#include "session/instance_guard.h"
#include "tests/support/ascii_text.h"

namespace updater::testing {

// Records every page handed to the browser; `opens` says what it reports.
class RecordingBrowser : public Browser {
 public:
  bool open_url(std::u16string_view url) override {
    urls.emplace_back(url);
    return opens;
  }
  std::vector<std::u16string> urls;
  bool opens = true;
};

// A guard that always lets the session run.
class FreeGuard : public InstanceGuard {
 public:
  bool acquire() override { return true; }
};

}  // namespace updater::testing
