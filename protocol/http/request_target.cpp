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

// Length of "scheme://authority" or "//authority" at the start of `url`;
// 0 for a reference without an authority.
std::size_t authority_end(std::string_view url) {
  std::size_t start = 0;
  const std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(url[0])) != 0) {
    bool scheme = true;
    for (std::size_t i = 1; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(url[i]);
      if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') scheme = false;
    }
    if (scheme) start = colon + 1;
  }
  if (url.substr(start, 2) != "//") return start;
  const std::size_t end = url.find_first_of("/?#", start + 2);
  return end == std::string_view::npos ? url.size() : end;
}

}  // namespace

std::string mend_request_target(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::size_t keep = authority_end(url);
  std::string out(url.substr(0, keep));
  out.reserve(url.size() + 16);
  for (std::size_t i = keep; i < url.size(); ++i) {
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
