#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// One stored cookie, as curl's parser made it from a Set-Cookie header.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // lower case, without a leading dot
  bool host_only = true;
  std::string path;
  bool secure = false;
  // Unix time in seconds; 0 for a cookie that lasts until the process ends.
  std::int64_t expires = 0;
};

// Reads one line of curl's cookie list (tab-separated, the Netscape cookie
// file layout); nullopt for a line that is not a cookie.
std::optional<Cookie> parse_cookie_line(std::string_view line);

// The client's cookie store: in memory only, for the life of the client.
// A server can set cookies without end (50 per response, more along a redirect
// chain), and a request whose header grows past what curl will send fails, as
// does every later one to that host. So the store and what goes out are
// bounded: the jar keeps at most kMaxPerDomain cookies per domain and
// kMaxCookies in all, the oldest going first, and a Cookie header carries at
// most kMaxSent cookies in at most kMaxHeaderLength bytes, the ones after
// those limits left out.
class CookieJar {
 public:
  static constexpr std::size_t kMaxPerDomain = 50;
  static constexpr std::size_t kMaxCookies = 3000;
  static constexpr std::size_t kMaxSent = 150;
  static constexpr std::size_t kMaxHeaderLength = 8190;

  // Stores `cookie` in place of one with the same name, domain and path
  // (keeping that one's place in the order); a cookie that has already
  // expired deletes that one instead. A new cookie beyond the limits evicts
  // the oldest of its domain, or else the oldest of all.
  void store(const Cookie& cookie, std::int64_t now);

  // The value of the Cookie header for a request to `host` and `path` ("name=value"
  // pairs joined by "; ", longest path first, then oldest first, cut before
  // the first cookie that the limits leave out); empty when no cookie applies.
  // `secure` is true for https.
  std::string header_for(std::string_view host, std::string_view path, bool secure,
                         std::int64_t now) const;

  std::size_t size() const { return cookies_.size(); }

 private:
  struct Entry {
    Cookie cookie;
    std::uint64_t created = 0;
  };
  std::vector<Entry> cookies_;
  std::uint64_t next_created_ = 0;
};

}  // namespace updater
