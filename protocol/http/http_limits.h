#pragma once

#include <chrono>
#include <cstdint>

namespace updater {

// What one request of the HTTP client may cost at most. The server's answers
// are under a kilobyte; the bounds are there so that a hostile or broken
// server can neither fill the game folder's disk and the memory nor keep the
// window frozen for as long as it likes.

// The TCP connect and the TLS handshake, per connection.
inline constexpr std::chrono::milliseconds kConnectLimit{10000};
// The longest wait for any data once connected, per wait.
inline constexpr std::chrono::milliseconds kReadLimit{10000};
// One call from its start to its end, every redirect hop and wait included:
// a server that trickles a byte now and then cannot stretch it further.
inline constexpr std::chrono::milliseconds kWholeRequestLimit{60000};
// The body that one GET may deliver.
inline constexpr std::uint64_t kAnswerLimitBytes = 16u * 1024 * 1024;
// How error messages name that size.
inline constexpr const char* kAnswerLimitText = "16 MiB";

}  // namespace updater
