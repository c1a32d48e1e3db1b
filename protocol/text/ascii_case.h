#pragma once

#include <string>
#include <string_view>

namespace updater {

// Letter case of ASCII only: what HTTP header names, URL schemes, host names
// and Windows file names compare without. Other bytes (the UTF-8 of other
// scripts included) stay as they are, whatever the process's locale.

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds `text` in place.
void lower_ascii_in_place(std::string& text);

std::string ascii_lower(std::string_view text);

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace updater
