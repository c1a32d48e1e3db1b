#include "tools/update_server/request_log.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace updater::server {
namespace {

// Percent-encodes everything but the characters that read plainly in a URL,
// so a decoded value can neither break the line nor pass for another field.
std::string log_safe(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') ||
                       std::string_view("-._~/:,|!*()'$@;").find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Also "SID" and the like: the server ignores them, but a pasted id is still secret.
bool is_sid_key(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower == "sid";
}

std::string utc_timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text.data() + length, text.size() - length, ".%03dZ", static_cast<int>(millis));
  return text.data();
}

}  // namespace

std::string sid_tag(std::string_view sid) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Fetched once: OpenSSL would look the digest up under a lock on each call.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (kSha256 == nullptr ||
      EVP_Digest(sid.data(), sid.size(), digest.data(), &length, kSha256, nullptr) != 1 ||
      length < 4) {
    return "[?]";  // never fall back to the id itself
  }
  std::array<char, 16> tag{};
  std::snprintf(tag.data(), tag.size(), "[%02x%02x%02x%02x]", digest[0], digest[1], digest[2],
                digest[3]);
  return tag.data();
}

std::string format_connection_log(std::string_view peer, std::string_view event) {
  return utc_timestamp() + " " + log_safe(peer) + " " + std::string(event);
}

std::string format_event_log(std::string_view event) {
  return utc_timestamp() + " " + std::string(event);
}

std::string format_request_log(const Request& request, int status) {
  std::string line = utc_timestamp();
  for (const std::string* field : {&request.remote_addr, &request.method, &request.path}) {
    line += ' ';
    line += log_safe(*field);
  }
  char separator = '?';
  for (const auto& [key, value] : request.params) {
    line += separator;
    separator = '&';
    line += log_safe(key);
    line += '=';
    line += is_sid_key(key) ? sid_tag(value) : log_safe(value);
  }
  line += ' ';
  line += std::to_string(status);
  return line;
}

}  // namespace updater::server
