/*
 * Folds and compares strings by ASCII letter case only, passing each byte through the header's
 * ascii_lower, so any byte outside A to Z is never changed.
 */
#include "protocol/text/ascii_case.h"

#include <algorithm>

namespace updater {

void lower_ascii_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  lower_ascii_in_place(out);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Unequal sizes return false before any byte is read, so std::equal never reads past the end of
  // b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace updater
