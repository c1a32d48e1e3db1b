#include "protocol/text/delimited.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace updater {

namespace {

constexpr char16_t kQuote = u'"';
constexpr std::size_t kItemsBeforeReserve = 64;

bool is_blank(char16_t c) { return c >= 0x0001 && c <= 0x0020; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// No character below U+0300 is a non-spacing mark, so most text never needs
// the character database.
bool is_non_spacing_mark(char16_t c) { return c >= 0x0300 && u_charType(c) == U_NON_SPACING_MARK; }

#if defined(__GNUC__)
// Eight code units at a time, for the runs of plain units that make up most
// of a list; the compiler turns the comparisons into vector instructions.
using Units = std::uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kUnitsPerVector = sizeof(Units) / sizeof(char16_t);

bool any_set(Units mask) {
  std::uint64_t words[2];
  std::memcpy(words, &mask, sizeof words);
  return (words[0] | words[1]) != 0;
}

Units load_units(const char16_t* at) {
  Units units;
  std::memcpy(&units, at, sizeof units);
  return units;
}
#endif

// The first position from `from` on that holds U+0000, a blank or `stop`.
std::size_t find_blank_or(std::u16string_view text, std::size_t from, char16_t stop) {
#if defined(__GNUC__)
  const std::uint16_t stop_unit = stop;
  while (from + kUnitsPerVector <= text.size()) {
    const Units units = load_units(text.data() + from);
    if (any_set((units <= std::uint16_t{0x20}) | (units == stop_unit))) break;
    from += kUnitsPerVector;
  }
#endif
  while (from < text.size() && text[from] > 0x0020 && text[from] != stop) ++from;
  return from;
}

// The first position from `from` on that holds U+0000 or `stop`.
std::size_t find_nul_or(std::u16string_view text, std::size_t from, char16_t stop) {
#if defined(__GNUC__)
  const std::uint16_t stop_unit = stop;
  while (from + kUnitsPerVector <= text.size()) {
    const Units units = load_units(text.data() + from);
    if (any_set((units == std::uint16_t{0}) | (units == stop_unit))) break;
    from += kUnitsPerVector;
  }
#endif
  while (from < text.size() && text[from] != u'\0' && text[from] != stop) ++from;
  return from;
}

// Walks a text up to its end (its first U+0000, or its length) by steps: a step
// takes the code unit at the position, one low surrogate after it, and every
// non-spacing mark after that, so a mark that follows a skipped blank or
// delimiter is skipped with it. The U+0000 is found as the walk reaches it,
// so the text is read once, from front to back.
class Scanner {
 public:
  Scanner(std::u16string_view text, char16_t delimiter)
      : text_(text),
        delimiter_(delimiter),
        // A step never passes a blank, a U+0000 or such a delimiter, so an
        // unquoted item simply runs up to the first of them.
        plain_delimiter_(!is_low_surrogate(delimiter) && !is_non_spacing_mark(delimiter)) {}

  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size() || text_[pos_] == u'\0'; }
  char16_t current() const { return text_[pos_]; }

  void step() {
    std::size_t next = pos_ + 1;
    if (next < text_.size() && is_low_surrogate(text_[next])) ++next;
    while (next < text_.size() && is_non_spacing_mark(text_[next])) ++next;
    pos_ = next;
  }

  void skip_blanks() {
    while (!at_end() && is_blank(current())) step();
  }

  // An item that does not begin with a quote runs up to the next blank,
  // delimiter or end; a quote inside it is an ordinary character.
  std::u16string_view read_plain() {
    const std::size_t start = pos_;
    if (plain_delimiter_) {
      pos_ = find_blank_or(text_, pos_, delimiter_);
    } else {
      while (!at_end() && !is_blank(current()) && current() != delimiter_) step();
    }
    return text_.substr(start, pos_ - start);
  }

  // A quoted item is read code unit by code unit: a doubled quote stands for
  // one quote, a single quote closes the item, and without a closing quote
  // the item takes the rest of the text.
  std::u16string read_quoted() {
    std::u16string content;
    ++pos_;  // the opening quote
    while (true) {
      const std::size_t quote = find_nul_or(text_, pos_, kQuote);
      content.append(text_.substr(pos_, quote - pos_));
      pos_ = quote;
      if (at_end()) return content;  // unclosed: the rest of the text
      if (quote + 1 < text_.size() && text_[quote + 1] == kQuote) {
        content.push_back(kQuote);
        pos_ = quote + 2;
        continue;
      }
      pos_ = quote + 1;
      return content;
    }
  }

 private:
  std::u16string_view text_;
  char16_t delimiter_;
  bool plain_delimiter_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::u16string> split_delimited(std::u16string_view text, char16_t delimiter) {
  std::vector<std::u16string> items;
  Scanner scanner(text, delimiter);
  scanner.skip_blanks();
  while (!scanner.at_end()) {
    // Once a long list has shown how long its items are, room for all of
    // them is made at once instead of regrowing the list many times.
    if (items.size() == kItemsBeforeReserve && scanner.position() < text.size() / 2) {
      items.reserve(text.size() / scanner.position() * kItemsBeforeReserve * 9 / 8);
    }
    if (scanner.current() == kQuote) {
      items.push_back(scanner.read_quoted());
    } else {
      items.emplace_back(scanner.read_plain());
    }
    scanner.skip_blanks();
    if (!scanner.at_end() && scanner.current() == delimiter) {
      // Only a delimiter that is the very last thing leaves a trailing empty
      // item; one followed by blanks does not.
      scanner.step();
      if (scanner.at_end()) items.emplace_back();
      scanner.skip_blanks();
    }
  }
  return items;
}

std::u16string replace_all(std::u16string_view text, std::u16string_view pattern,
                           std::u16string_view replacement) {
  if (pattern.empty() || text.empty()) return std::u16string(text);
  if (pattern.size() == 1) {
    // One code unit, as the game list's blanks and their stand-in are: a
    // plain search, without building a Boyer-Moore table for every name.
    std::u16string result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t match; (match = text.find(pattern[0], from)) != std::u16string_view::npos;
         from = match + 1) {
      result.append(text.substr(from, match - from)).append(replacement);
    }
    return result.append(text.substr(from));
  }
  // Boyer-Moore finds each occurrence in time proportional to the text it
  // passes, and each search starts behind the last occurrence, so even a long
  // answer with a repetitive pattern is replaced in time linear in its length.
  const std::boyer_moore_searcher searcher(pattern.begin(), pattern.end());
  std::u16string result;
  result.reserve(text.size());
  auto from = text.begin();
  while (true) {
    const auto [match, match_end] = searcher(from, text.end());
    result.append(from, match);
    if (match == text.end()) break;
    result.append(replacement);
    from = match_end;
  }
  return result;
}

}  // namespace updater
