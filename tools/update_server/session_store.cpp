/*
 * Supplies default asynchronous store calls, session-id creation and shape checks, and a throttled
 * eviction log. The async defaults run the blocking call on the caller's thread and give its
 * value, or the SessionStoreError message, to the callback before returning; the loop index is
 * ignored. EvictionLog sums evictions under a mutex and writes at most one line per interval; the
 * destructor writes what is still unsaid.
 */
#include "tools/update_server/session_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

namespace updater::server {
namespace {

constexpr std::size_t kSessionIdBytes = 16;

// Gives `done` what `call` returns, or why the store failed.
template <typename T, typename Call>
void answer_now(Call call, const StoreCallback<T>& done) {
  std::optional<T> value;
  std::string failure;
  try {
    value.emplace(call());
  } catch (const SessionStoreError& error) {
    failure = error.what();
  }
  // `done` runs outside the try, so its own exceptions are not reported as store failures. On
  // failure it gets T{}: an empty string, nullopt or false.
  done(value ? std::move(*value) : T{}, failure);
}

}  // namespace

void SessionStore::issue_async(const std::string& lang, const std::string& client, int,
                               StoreCallback<std::string> done) {
  answer_now<std::string>([&] { return issue(lang, client); }, done);
}

void SessionStore::find_async(const std::string& sid, int,
                              StoreCallback<std::optional<SessionInfo>> done) {
  answer_now<std::optional<SessionInfo>>([&] { return find(sid); }, done);
}

void SessionStore::set_last_game_async(const std::string& sid, const std::string& game, int,
                                       StoreCallback<bool> done) {
  answer_now<bool>([&] { return set_last_game(sid, game); }, done);
}

void SessionStore::check_async(int, StoreCallback<bool> done) {
  answer_now<bool>(
      [&] {
        check();
        // A check that returns is true; a failed one reaches `done` as false with the message.
        return true;
      },
      done);
}

std::string random_session_id() {
  std::array<unsigned char, kSessionIdBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source gave no bytes for a session id");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    // High nibble first, so byte 0xA7 gives "a7", and 16 bytes give 32 characters.
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

bool has_session_id_shape(const std::string& text) {
  // Only lower-case hex passes, so an upper-cased id is refused.
  return text.size() == kSessionIdBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_language_tag(std::string_view lang) {
  return !lang.empty() && lang.size() <= kMaxLanguageTag &&
         std::all_of(lang.begin(), lang.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

EvictionLog::EvictionLog(LogSink log, std::chrono::seconds interval, Clock clock)
    : log_(std::move(log)), interval_(interval), clock_(std::move(clock)) {}

EvictionLog::~EvictionLog() {
  const std::lock_guard lock(mutex_);
  if (unsaid_ > 0) write(last_client_, last_why_);
}

void EvictionLog::note(std::string_view client, std::uint64_t count, std::string_view why) {
  // A zero count changes nothing, not even the last client.
  if (count == 0) return;
  const auto now = clock_();
  const std::lock_guard lock(mutex_);
  total_ += count;
  unsaid_ += count;
  last_client_ = client;
  last_why_ = why;
  // The first note always writes. Example with a 10 s interval: counts 1, 2 and 1 at 0 s, 3 s and
  // 12 s give a line for 1, then a line for 3 with 4 in all.
  if (last_line_ && now - *last_line_ < interval_) return;
  last_line_ = now;
  write(client, why);
}

void EvictionLog::write(std::string_view client, std::string_view why) {
  if (log_) {
    const std::string shown =
        client.empty() ? std::string("an unknown address") : std::string(client);
    log_(format_event_log("sessions: evicted " + std::to_string(unsaid_) +
                          " session(s) before their time, the last of " + shown + " (" +
                          std::string(why) + "); " + std::to_string(total_) + " in all"));
  }
  // Reset even without a sink, so the destructor does not repeat a sum.
  unsaid_ = 0;
}

std::uint64_t EvictionLog::total() const {
  const std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace updater::server
