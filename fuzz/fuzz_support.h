#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace updater::fuzz {

// The fuzzer's bytes as the text a parser gets. A first byte 0xFE takes the
// rest as UTF-16LE code units, so that lone surrogates and every other unit
// can be reached; otherwise the bytes are UTF-8 (bad sequences become
// U+FFFD), which keeps the seed files readable.
std::u16string text_from_bytes(std::string_view bytes);

inline std::string_view as_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Ends the run as a finding when a property does not hold. libFuzzer saves
// the input that got here.
[[noreturn]] void property_failed(const char* what, std::string_view detail = {});

}  // namespace updater::fuzz
