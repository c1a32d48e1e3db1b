#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/update_server/memory_session_store.h"
#include "tools/update_server/request_log.h"
#include "tools/update_server/session_store.h"

namespace updater::server {

// Where the sessions live and for how long.
struct SessionSettings {
  static constexpr std::string_view kMemory = "memory";

  // "memory", or redis://HOST[:PORT][/DB] to share them between instances.
  std::string store = std::string(kMemory);
  // How many sessions the memory store keeps at most (the newest).
  std::size_t capacity = MemorySessionStore::kDefaultCapacity;
  std::chrono::seconds lifetime = std::chrono::hours(24);
  // How long a request waits for Redis in all before it answers "False".
  std::chrono::milliseconds timeout = std::chrono::seconds(2);
  // Live sessions one client address may hold (its oldest goes first).
  std::size_t per_client = SessionStore::kDefaultPerClient;
  // The balancers whose X-Forwarded-For names the client: numeric addresses.
  std::vector<std::string> trusted_proxies;
};

// Whether `address` is a numeric IPv4 or IPv6 address.
bool is_ip_address(std::string_view address);

// The address a session counts against: `peer`, or, when `peer` is one of
// `trusted_proxies`, the last address in `forwarded_for` (X-Forwarded-For,
// "client, proxy1, proxy2") that is not a trusted proxy itself. The header of
// any other peer is ignored, so a client cannot name itself someone else;
// an entry that is no address makes `peer` the answer.
std::string session_client(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

// The store the settings name. Throws RedisUrlError for a store that is
// neither "memory" nor a Redis URL; connects to nothing yet.
std::unique_ptr<SessionStore> make_session_store(const SessionSettings& settings, LogSink log);

}  // namespace updater::server
