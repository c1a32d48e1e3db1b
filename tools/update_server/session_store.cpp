#include "tools/update_server/session_store.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace updater::server {
namespace {

constexpr std::size_t kSessionIdBytes = 16;

}  // namespace

std::string random_session_id() {
  std::array<unsigned char, kSessionIdBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random source gave no bytes for a session id");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

bool has_session_id_shape(const std::string& text) {
  return text.size() == kSessionIdBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace updater::server
