#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Splits a list answer into its items: the delimiter or any blank
// (U+0001..U+0020) ends an item, blanks around items are dropped, an item in
// double quotes may hold both, and nothing after a U+0000 is read.
std::vector<std::u16string> split_delimited(std::u16string_view text, char16_t delimiter);

// Every occurrence of `pattern`, found left to right without overlap, replaced.
std::u16string replace_all(std::u16string_view text, std::u16string_view pattern,
                           std::u16string_view replacement);

}  // namespace updater
