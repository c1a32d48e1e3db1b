#include "tools/update_server/session_settings.h"

#include <utility>

#include "tools/update_server/redis_session_store.h"

namespace updater::server {

std::unique_ptr<SessionStore> make_session_store(const SessionSettings& settings, LogSink log) {
  if (settings.store == SessionSettings::kMemory) {
    return std::make_unique<MemorySessionStore>(settings.capacity, settings.lifetime);
  }
  return std::make_unique<RedisSessionStore>(parse_redis_url(settings.store), settings.lifetime,
                                             settings.timeout, std::move(log));
}

}  // namespace updater::server
