#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater {

// Hands a web page to the user's default browser.
class Browser {
 public:
  virtual ~Browser() = default;
  // True when the page was handed over; false when it could not be (no
  // opener, an opener that reported failure, an address that is not a web
  // URL), so that the caller can show the address instead.
  virtual bool open_url(std::u16string_view url) = 0;
};

// The page address as a browser gets it: an http:// or https:// URL with the
// bytes that cannot stand in a URL percent-encoded, exactly as a request
// target is mended, so that the opener's command line receives one
// well-formed URL (web_address, protocol/http/url.h). nullopt when the text
// is no web URL (a URL without a host included), or when its host part holds
// such bytes (they cannot be encoded there).
std::optional<std::u16string> browser_address(std::u16string_view url);

}  // namespace updater
