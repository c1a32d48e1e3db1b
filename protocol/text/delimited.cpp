#include "protocol/text/delimited.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace updater {

namespace {

constexpr char16_t kQuote = u'"';

bool is_blank(char16_t c) { return c >= 0x0001 && c <= 0x0020; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_non_spacing_mark(char16_t c) { return u_charType(c) == U_NON_SPACING_MARK; }

// Walks a text up to its end (its first U+0000, or its length) by steps: a step
// takes the code unit at the position, one low surrogate after it, and every
// non-spacing mark after that, so a mark that follows a skipped blank or
// delimiter is skipped with it.
class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : text_(text.substr(0, text.find(u'\0'))) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char16_t current() const { return text_[pos_]; }
  std::size_t position() const { return pos_; }

  std::size_t next_step() const {
    std::size_t next = pos_ + 1;
    if (next < text_.size() && is_low_surrogate(text_[next])) ++next;
    while (next < text_.size() && is_non_spacing_mark(text_[next])) ++next;
    return next;
  }
  void step() { pos_ = next_step(); }

  void skip_blanks() {
    while (!at_end() && is_blank(current())) step();
  }

  // An item that does not begin with a quote runs up to the next blank,
  // delimiter or end; a quote inside it is an ordinary character.
  std::u16string read_plain(char16_t delimiter) {
    const std::size_t start = pos_;
    while (!at_end() && !is_blank(current()) && current() != delimiter) step();
    return std::u16string(text_.substr(start, pos_ - start));
  }

  // A quoted item is read code unit by code unit: a doubled quote stands for
  // one quote, a single quote closes the item, and without a closing quote
  // the item takes the rest of the text.
  std::u16string read_quoted() {
    std::u16string content;
    ++pos_;  // the opening quote
    while (true) {
      const std::size_t quote = text_.find(kQuote, pos_);
      if (quote == std::u16string_view::npos) {
        content.append(text_.substr(pos_));
        pos_ = text_.size();
        return content;
      }
      content.append(text_.substr(pos_, quote - pos_));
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
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::u16string> split_delimited(std::u16string_view text, char16_t delimiter) {
  std::vector<std::u16string> items;
  Scanner scanner(text);
  scanner.skip_blanks();
  while (!scanner.at_end()) {
    items.push_back(scanner.current() == kQuote ? scanner.read_quoted()
                                                : scanner.read_plain(delimiter));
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
