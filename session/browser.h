#pragma once

#include <string_view>

namespace updater {

// Hands a web page to the user's default browser. Fire and forget: whether
// the page really opened is not reported.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual void open_url(std::u16string_view url) = 0;
};

}  // namespace updater
