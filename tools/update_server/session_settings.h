#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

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
};

// The store the settings name. Throws RedisUrlError for a store that is
// neither "memory" nor a Redis URL; connects to nothing yet.
std::unique_ptr<SessionStore> make_session_store(const SessionSettings& settings, LogSink log);

}  // namespace updater::server
