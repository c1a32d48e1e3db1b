#include "protocol/http/request_target.h"

#include <cctype>

#include "protocol/http/http_error.h"
#include "protocol/http/url.h"

namespace updater {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool needs_escape(unsigned char byte) {
  if (byte <= 0x20 || byte >= 0x7F) return true;
  switch (byte) {
    case '"':
    case '#':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

RequestTarget make_target(const ParsedUrl& parsed) {
  RequestTarget target;
  // Error messages reach the user's screen, so the URLs in them leave out the
  // user name and password; the rest, the query included, stays as it is.
  target.shown = without_credentials(parsed.text);
  target.scheme = parsed.scheme;
  if (target.scheme != "http" && target.scheme != "https") {
    throw HttpError("the URL " + target.shown + " uses the protocol \"" + target.scheme +
                        "\"; only http and https are allowed",
                    HttpFailure::kBadUrl, "unsupported protocol \"" + target.scheme + "\"");
  }
  target.url = parsed.text;
  target.host = parsed.host;
  target.port = parsed.port;
  target.path = parsed.path.empty() ? "/" : parsed.path;
  return target;
}

}  // namespace

RequestTarget parse_request_target(const std::string& url) {
  try {
    return make_target(parse_url(url));
  } catch (const UrlError& error) {
    throw HttpError("the URL " + without_credentials(url) + " is malformed: " + error.what(),
                    HttpFailure::kBadUrl, std::string("malformed URL: ") + error.what());
  }
}

RequestTarget resolve_request_target(const RequestTarget& base, const std::string& location) {
  try {
    return make_target(resolve_url(base.url, location));
  } catch (const UrlError& error) {
    throw HttpError("the redirect from " + base.shown + " to \"" + without_credentials(location) +
                    "\" is malformed: " + error.what());
  }
}

std::string mend_request_target(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const UrlSplit split = split_url(url);
  std::size_t from = url.size() - split.rest.size();
  std::string out(url.substr(0, from));
  out.reserve(url.size() + 16);
  if (split.authority && split.authority->empty()) {
    // No host: the "?" or "#" after the slashes stays as it is. Encoded, it
    // would become part of a host (curl reads "http:///%23@evil/" as the host
    // "evil"); as it is, curl finds no host and refuses the URL.
    if (from < url.size()) out += url[from++];
  } else if (split.authority && from < url.size() && url[from] != '/') {
    // Whatever follows the authority starts the request target, which begins
    // with "/": encoded, a "#" or "?" there can no longer end up inside the
    // authority when curl reads the mended URL.
    out += '/';
  }
  for (std::size_t i = from; i < url.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(url[i]);
    const bool lone_percent =
        byte == '%' && !(i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]));
    if (needs_escape(byte) || lone_percent) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace updater
