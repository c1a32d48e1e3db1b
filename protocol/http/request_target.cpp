#include "protocol/http/request_target.h"

#include <cctype>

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

// curl's URL parser takes at most this many scheme characters; a longer run
// before a ":" makes the URL a relative reference.
constexpr std::size_t kSchemeMaximum = 40;

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// What ends a host (and its port) for curl's URL parser.
std::size_t host_end(std::string_view url, std::size_t start) {
  const std::size_t end = url.find_first_of("/?#", start);
  return end == std::string_view::npos ? url.size() : end;
}

// How the mend splits a URL: as curl's URL parser will, so that the host it
// keeps is the host curl connects to.
struct Split {
  std::size_t kept = 0;        // "scheme:" and the authority, left as they are
  bool has_authority = false;  // the rest is then a request target of its own
};

Split split_like_curl(std::string_view url) {
  std::size_t scheme = 0;
  while (scheme < kSchemeMaximum && scheme < url.size() && is_scheme_char(url[scheme])) ++scheme;
  if (scheme > 0 && scheme < url.size() && url[scheme] == ':') {
    // An absolute URL: curl takes one to three slashes before the host (more
    // or none is an error of its own, and the rest is then only mended).
    std::size_t slashes = 0;
    while (slashes < 4 && scheme + 1 + slashes < url.size() && url[scheme + 1 + slashes] == '/') {
      ++slashes;
    }
    if (slashes < 1 || slashes > 3) return {scheme + 1, false};
    return {host_end(url, scheme + 1 + slashes), true};
  }
  // A relative reference: "//" starts a host of its own, otherwise all of it
  // is path, query and what follows.
  if (url.starts_with("//")) return {host_end(url, 2), true};
  return {0, false};
}

}  // namespace

std::string mend_request_target(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const Split split = split_like_curl(url);
  std::string out(url.substr(0, split.kept));
  out.reserve(url.size() + 16);
  // Whatever follows the authority starts the request target, which begins
  // with "/": encoded, a "#" or "?" there can no longer end up inside the
  // authority when curl reads the mended URL.
  if (split.has_authority && split.kept < url.size() && url[split.kept] != '/') out += '/';
  for (std::size_t i = split.kept; i < url.size(); ++i) {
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
