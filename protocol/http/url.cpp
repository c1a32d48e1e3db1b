#include "protocol/http/url.h"

#include <algorithm>
#include <cctype>

#include "protocol/http/request_target.h"

namespace updater {
namespace {

// curl's URL parser takes at most this many scheme characters; a longer run
// before a ":" makes the text a relative reference.
constexpr std::size_t kSchemeMaximum = 40;

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// The length of the scheme that starts `url`, 0 when there is none.
std::size_t scheme_length(std::string_view url) {
  std::size_t length = 0;
  while (length < kSchemeMaximum && length < url.size() && is_scheme_char(url[length])) ++length;
  return length > 0 && length < url.size() && url[length] == ':' ? length : 0;
}

// The part of `url` from `start` that holds an authority: a host (and its
// port) ends at "/", "?" or "#" for curl's URL parser.
UrlSplit with_authority(std::string_view url, std::size_t scheme, std::size_t start) {
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t slashes_begin = scheme == 0 ? 0 : scheme + 1;
  return {url.substr(0, scheme), url.substr(slashes_begin, start - slashes_begin),
          url.substr(start, end - start), url.substr(end)};
}

// A byte that may not stand anywhere in a URL; non-ASCII bytes may, in a host
// name (they are the UTF-8 of an international one).
bool unfit_for_a_host(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return false;
  if (byte <= 0x20 || byte == 0x7F) return true;
  return std::string_view("\"<>\\^`{|}%").find(c) != std::string_view::npos;
}

}  // namespace

UrlSplit split_url(std::string_view url) {
  // An absolute URL: curl takes one to three slashes after the scheme. A
  // reference that starts with "//" gets the scheme of its base put before
  // it, so it takes two or three. More, or fewer, is no authority: curl
  // refuses the text or reads a path.
  const std::size_t scheme = scheme_length(url);
  const std::size_t start = scheme > 0 ? scheme + 1 : 0;
  std::size_t slashes = 0;
  while (slashes < 4 && start + slashes < url.size() && url[start + slashes] == '/') ++slashes;
  const std::size_t fewest = scheme > 0 ? 1 : 2;
  if (slashes >= fewest && slashes <= 3) return with_authority(url, scheme, start + slashes);
  return {url.substr(0, scheme), {}, std::nullopt, url.substr(start)};
}

std::string without_credentials(std::string_view url) {
  const UrlSplit split = split_url(url);
  if (!split.authority) return std::string(url);
  const std::size_t at = split.authority->rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t begin = url.size() - split.rest.size() - split.authority->size();
  return std::string(url.substr(0, begin)) + std::string(url.substr(begin + at + 1));
}

std::optional<std::string> web_address(std::string_view url) {
  // The address comes from the network. Only a web address goes to the
  // desktop's "open": a file: URL or a program path would show or run local
  // things, and an address without a host is no page at all.
  const UrlSplit split = split_url(url);
  if ((split.scheme != "http" && split.scheme != "https") || split.slashes.size() < 2 ||
      !split.authority || split.authority->empty() ||
      std::any_of(split.authority->begin(), split.authority->end(), unfit_for_a_host)) {
    return std::nullopt;
  }
  // The mend leaves the authority as it stands.
  return mend_request_target(url);
}

}  // namespace updater
