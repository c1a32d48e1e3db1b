// List splitting and whole-text replacement on any text. The first code unit
// picks the delimiter of the split and the lengths of the pattern and the
// replacement, which are taken from the front of the rest; replace_all is
// checked against a plain left-to-right search.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/text/delimited.h"

namespace {

std::u16string reference_replace_all(std::u16string_view text, std::u16string_view pattern,
                                     std::u16string_view replacement) {
  if (pattern.empty()) return std::u16string(text);
  std::u16string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::u16string_view::npos;
       at = text.find(pattern, from)) {
    out.append(text.substr(from, at - from)).append(replacement);
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  const std::u16string all = fuzz::text_from_bytes(fuzz::as_bytes(data, size));
  if (all.empty()) return 0;
  const char16_t control = all.front();
  const std::u16string_view rest = std::u16string_view(all).substr(1);

  // Bits 0-2: the delimiter, one the answers use or (7) the first unit of
  // the rest; bits 3-4 and 5-6: the lengths of pattern and replacement.
  static constexpr char16_t kDelimiters[] = {u'|', u',', u' ', u'"', u'\0', u'#', u'\u3000'};
  const unsigned choice = control & 0x7;
  const char16_t delimiter = choice < std::size(kDelimiters) ? kDelimiters[choice]
                             : rest.empty()                  ? u'|'
                                                             : rest.front();
  const auto items = split_delimited(rest, delimiter);
  std::size_t total = 0;
  for (const auto& item : items) total += item.size();
  if (total > rest.size()) fuzz::property_failed("split items hold more than the text");

  const std::size_t pattern_length = std::min<std::size_t>((control >> 3) & 0x3, rest.size());
  const std::u16string_view pattern = rest.substr(0, pattern_length);
  const std::size_t replacement_length =
      std::min<std::size_t>((control >> 5) & 0x3, rest.size() - pattern_length);
  const std::u16string_view replacement = rest.substr(pattern_length, replacement_length);
  const std::u16string_view text = rest.substr(pattern_length + replacement_length);
  if (replace_all(text, pattern, replacement) !=
      reference_replace_all(text, pattern, replacement)) {
    fuzz::property_failed("replace_all differs from a plain search");
  }
  if (replace_all(text, pattern, pattern) != text) {
    fuzz::property_failed("replacing a pattern by itself changed the text");
  }
  return 0;
}
