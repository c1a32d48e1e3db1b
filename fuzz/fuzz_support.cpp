/*
 * Turns fuzzer bytes into UTF-16 text, decoded from UTF-8 or read as little-endian units after a
 * leading 0xFE, and ends the run with a message on stderr when a checked property fails.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/text/utf8.h"

namespace updater::fuzz {

std::u16string text_from_bytes(std::string_view bytes) {
  if (bytes.empty() || static_cast<unsigned char>(bytes.front()) != 0xFE) return from_utf8(bytes);
  bytes.remove_prefix(1);
  std::u16string text;
  // Pairs make units, low byte first, and an odd last byte is dropped: after 0xFE, the bytes 41 00
  // 42 give the single unit U+0041.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

void property_failed(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

}  // namespace updater::fuzz
