/*
 * Sends a URL through UTF-8 so that web_address can check and encode it, and wraps the accepted
 * result in a BrowserAddress.
 */
#include "session/browser.h"

#include "protocol/http/url.h"
#include "protocol/text/utf8.h"

namespace updater {

std::optional<BrowserAddress> browser_address(std::u16string_view url) {
  const std::optional<std::string> address = web_address(to_utf8(url));
  if (!address) return std::nullopt;
  return BrowserAddress(from_utf8(*address));
}

}  // namespace updater
