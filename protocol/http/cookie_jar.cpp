/*
 * Reads, stores and picks out cookies for the client's requests. parse_cookie_line turns one
 * tab-separated line of curl's cookie list into a Cookie. store files it into the jar by name,
 * domain and path. header_for filters the jar by domain, path, secure flag and expiry, orders the
 * matches and joins them within the sending limits.
 */
#include "protocol/http/cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "protocol/text/ascii_case.h"

namespace updater {
namespace {

// Any host holding a colon counts as IPv6, and one made only of digits and dots as IPv4; such a
// host matches only a cookie of exactly its domain.
bool is_ip_literal(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return c == '.' || std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A subdomain matches only at a label boundary: domain "example.com" matches "a.example.com" but
// not "badexample.com", whose character before the suffix is 'b', not '.'.
bool domain_matches(const Cookie& cookie, std::string_view host) {
  if (host == cookie.domain) return true;
  if (cookie.host_only || is_ip_literal(host)) return false;
  return host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
         host[host.size() - cookie.domain.size() - 1] == '.';
}

// Cookie path "/docs" matches "/docs" and "/docs/a" but not "/docsx"; a cookie path ending in '/'
// matches any request path it prefixes.
bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

bool expired(const Cookie& cookie, std::int64_t now) {
  return cookie.expires != 0 && cookie.expires <= now;
}

}  // namespace

std::optional<Cookie> parse_cookie_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Exactly six tabs are split on, and a line with fewer is rejected; everything after the sixth,
  // later tabs included, becomes the value.
  while (fields.size() < 6) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::nullopt;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));  // the value may hold anything but a line break

  Cookie cookie;
  std::string_view domain = fields[0];
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  if (domain.starts_with(kHttpOnly)) domain.remove_prefix(kHttpOnly.size());
  if (domain.starts_with('#')) return std::nullopt;  // a comment line
  cookie.host_only = fields[1] != "TRUE";
  if (domain.starts_with('.')) domain.remove_prefix(1);
  if (domain.empty()) return std::nullopt;
  cookie.domain = ascii_lower(domain);
  cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
  cookie.secure = fields[3] == "TRUE";
  // The expiry must be a decimal number filling the whole field; trailing text rejects the line,
  // and "0" keeps the cookie for the process.
  const auto [end, error] =
      std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), cookie.expires);
  if (error != std::errc() || end != fields[4].data() + fields[4].size()) return std::nullopt;
  cookie.name = std::string(fields[5]);
  cookie.value = std::string(fields[6]);
  return cookie;
}

void CookieJar::store(const Cookie& cookie, std::int64_t now) {
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Entry& entry) {
    return entry.cookie.name == cookie.name && entry.cookie.domain == cookie.domain &&
           entry.cookie.path == cookie.path;
  });
  if (expired(cookie, now)) {
    if (same != cookies_.end()) cookies_.erase(same);
    return;
  }
  if (same != cookies_.end()) {
    same->cookie = cookie;
    return;
  }
  // Entries stay in the order they were created, so the first one found is
  // the oldest.
  const auto of_domain = [&](const Entry& entry) { return entry.cookie.domain == cookie.domain; };
  // A full domain loses its own oldest cookie, which also keeps the total unchanged; only
  // otherwise does the overall cap evict the oldest cookie in the jar.
  if (static_cast<std::size_t>(std::count_if(cookies_.begin(), cookies_.end(), of_domain)) >=
      kMaxPerDomain) {
    cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(), of_domain));
  } else if (cookies_.size() >= kMaxCookies) {
    cookies_.erase(cookies_.begin());
  }
  cookies_.push_back(Entry{cookie, next_created_++});
}

std::string CookieJar::header_for(std::string_view host, std::string_view path, bool secure,
                                  std::int64_t now) const {
  const std::string request_host = ascii_lower(host);
  const std::string_view request_path = path.empty() ? std::string_view("/") : path;
  std::vector<const Entry*> chosen;
  for (const Entry& entry : cookies_) {
    const Cookie& cookie = entry.cookie;
    if (expired(cookie, now) || (cookie.secure && !secure)) continue;
    if (!domain_matches(cookie, request_host) || !path_matches(cookie.path, request_path)) {
      continue;
    }
    chosen.push_back(&entry);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) {
      return a->cookie.path.size() > b->cookie.path.size();
    }
    return a->created < b->created;
  });
  std::string header;
  std::size_t sent = 0;
  for (const Entry* entry : chosen) {
    const Cookie& cookie = entry->cookie;
    // The length counts the "; " separator and leaves out the '=' for a nameless cookie; the loop
    // stops at the first cookie over a limit, so the header is always a prefix of the sorted list.
    const std::size_t length = (header.empty() ? 0 : 2) + cookie.name.size() +
                               (cookie.name.empty() ? 0 : 1) + cookie.value.size();
    if (sent == kMaxSent || header.size() + length > kMaxHeaderLength) break;
    if (!header.empty()) header += "; ";
    if (!cookie.name.empty()) {
      header += cookie.name;
      header += '=';
    }
    header += cookie.value;
    ++sent;
  }
  return header;
}

}  // namespace updater
