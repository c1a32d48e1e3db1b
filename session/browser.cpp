#include "session/browser.h"

#include <algorithm>

#include "protocol/http/request_target.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

// A byte that may not stand anywhere in a URL; non-ASCII bytes may, in a host
// name (they are the UTF-8 of an international one).
bool unfit_for_a_host(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return false;
  if (byte <= 0x20 || byte == 0x7F) return true;
  return std::u16string_view(u"\"<>\\^`{|}%").find(static_cast<char16_t>(byte)) !=
         std::u16string_view::npos;
}

}  // namespace

std::optional<std::u16string> browser_address(std::u16string_view url) {
  // The address comes from the network. Only a web address goes to the
  // desktop's "open": a file: URL or a program path would show or run local
  // things.
  std::size_t host_start = 0;
  if (url.starts_with(u"http://")) {
    host_start = 7;
  } else if (url.starts_with(u"https://")) {
    host_start = 8;
  } else {
    return std::nullopt;
  }
  const std::string mended = mend_request_target(to_utf8(url));
  // The mend leaves the authority as it stands; it ends at the first "/".
  const std::size_t host_end = std::min(mended.find('/', host_start), mended.size());
  for (std::size_t i = host_start; i < host_end; ++i) {
    if (unfit_for_a_host(mended[i])) return std::nullopt;
  }
  return from_utf8(mended);
}

}  // namespace updater
