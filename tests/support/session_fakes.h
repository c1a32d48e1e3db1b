#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/browser.h"
#include "session/instance_guard.h"

namespace updater::testing {

// ASCII test text as UTF-16.
inline std::u16string u16(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Records every page handed to the browser.
class RecordingBrowser : public Browser {
 public:
  void open_url(std::u16string_view url) override { urls.emplace_back(url); }
  std::vector<std::u16string> urls;
};

// A guard that always lets the session run.
class FreeGuard : public InstanceGuard {
 public:
  bool acquire() override { return true; }
};

}  // namespace updater::testing
