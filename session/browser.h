#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace updater {

class BrowserAddress;

// The page address as a browser gets it: an http:// or https:// URL with the
// bytes that cannot stand in a URL percent-encoded, exactly as a request
// target is mended, so that the opener's command line receives one
// well-formed URL (web_address, protocol/http/url.h). nullopt when the text
// is no web URL (a URL without a host included), or when its host part holds
// such bytes (they cannot be encoded there).
std::optional<BrowserAddress> browser_address(std::u16string_view url);

// A page address made by browser_address(), and only by it: whatever holds
// one holds a well-formed web URL, so an opener needs no check of its own.
class BrowserAddress {
 public:
  const std::u16string& text() const { return text_; }

 private:
  explicit BrowserAddress(std::u16string text) : text_(std::move(text)) {}
  friend std::optional<BrowserAddress> browser_address(std::u16string_view url);

  std::u16string text_;
};

// Hands a web page to the user's default browser.
class Browser {
 public:
  virtual ~Browser() = default;
  // True when the page was handed over; false when it could not be (no
  // opener, an opener that reported failure), so that the caller can show
  // the address instead.
  virtual bool open_url(const BrowserAddress& address) = 0;
};

}  // namespace updater
