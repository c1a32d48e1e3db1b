/*
 * Works out which address a session counts against and builds the configured session store.
 * Addresses are compared in their canonical text from inet_pton and inet_ntop, so different
 * spellings of one address match. session_client believes X-Forwarded-For only when the direct
 * peer is a trusted proxy, and then walks the header from the right. make_session_store picks the
 * memory store for exactly "memory" and hands any other value to the Redis URL parser.
 */
#include "tools/update_server/session_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tools/update_server/redis_session_store.h"

namespace updater::server {
namespace {

// The address in one form, so "::1" and "0:0::1" are the same proxy.
std::string canonical_ip(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> shown{};
  // IPv4 is tried first. A string that neither family parses yields an empty result, which callers
  // treat as no address.
  for (const int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), bytes.data()) == 1 &&
        inet_ntop(family, bytes.data(), shown.data(), shown.size()) != nullptr) {
      return shown.data();
    }
  }
  return {};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_trusted(std::string_view address, const std::vector<std::string>& trusted_proxies) {
  // Each trusted proxy is made canonical on every call, so a proxy entry that is no address never
  // matches.
  const std::string canonical = canonical_ip(address);
  return !canonical.empty() &&
         std::any_of(trusted_proxies.begin(), trusted_proxies.end(),
                     [&](const std::string& proxy) { return canonical_ip(proxy) == canonical; });
}

}  // namespace

bool is_ip_address(std::string_view address) { return !canonical_ip(address).empty(); }

std::string session_client(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  if (!is_trusted(peer, trusted_proxies)) return std::string(peer);
  // Each proxy appends the address it took the request from; the rightmost
  // entry that no trusted proxy wrote is the client.
  while (!forwarded_for.empty()) {
    const std::size_t comma = forwarded_for.rfind(',');
    const std::string_view entry =
        trimmed(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for =
        comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
    const std::string canonical = canonical_ip(entry);
    // A malformed entry ends the walk, and the peer is the answer, not anything further left.
    if (canonical.empty()) break;
    if (!is_trusted(canonical, trusted_proxies)) return canonical;
  }
  return std::string(peer);
}

std::unique_ptr<SessionStore> make_session_store(const SessionSettings& settings, LogSink log) {
  if (settings.store == SessionSettings::kMemory) {
    return std::make_unique<MemorySessionStore>(settings.capacity, settings.lifetime,
                                                &std::chrono::steady_clock::now,
                                                settings.per_client, std::move(log));
  }
  // Any store string other than exactly "memory" reaches here.
  return std::make_unique<RedisSessionStore>(parse_redis_url(settings.store), settings.lifetime,
                                             settings.timeout, std::move(log), settings.per_client);
}

}  // namespace updater::server
