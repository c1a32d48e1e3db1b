/*
 * Checks split_delimited and replace_all against fixed tables of cases, and also checks
 * split_delimited against reference_split, a plain restatement of the splitting rule, on random
 * texts. Each table row becomes one parameterized test, and its label serves both as its printed
 * name and as its test name. The rule as the cases show it: the text is cut at its first U+0000,
 * and code units 1 to 0x20 are blanks that separate items. Double quotes enclose an item, with ""
 * standing for one quote. A step past a blank or delimiter also passes one low surrogate and any
 * following non-spacing marks.
 */
#include "protocol/text/delimited.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace updater {
namespace {

using namespace std::string_literals;

using Items = std::vector<std::u16string>;

struct SplitCase {
  // The lambda given to INSTANTIATE_TEST_SUITE_P turns this label into the test name, so each
  // label must be unique and use only the characters gtest allows in names.
  const char* label;
  std::u16string text;
  char16_t delimiter;
  Items items;
};

// Makes a failing case print as its label rather than as the raw UTF-16 fields.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesExpectedItems) {
  EXPECT_EQ(split_delimited(GetParam().text, GetParam().delimiter), GetParam().items);
}

// U+0301 combining acute accent (Mn), U+3000 ideographic space, U+00A0 no-break
// space, U+1F600 as the pair D83D DE00.
const SplitCase kSplitCases[] = {
    {"empty_text", u"", u'|', {}},
    {"blanks_only", u" \t\r\n\x01 ", u'|', {}},
    {"plain_items", u"a|b|c", u'|', {u"a", u"b", u"c"}},
    {"other_delimiter_is_ordinary", u"a,b||c", u'|', {u"a,b", u"", u"c"}},
    {"leading_delimiter", u"|a", u'|', {u"", u"a"}},
    {"lone_delimiter", u"|", u'|', {u"", u""}},
    {"trailing_delimiter", u"a|", u'|', {u"a", u""}},
    {"two_trailing_delimiters", u"a||", u'|', {u"a", u"", u""}},
    {"blank_after_last_delimiter", u"a| ", u'|', {u"a"}},
    {"blank_before_last_delimiter", u"a |", u'|', {u"a", u""}},
    {"blanks_around_items", u"  a  |  b  ", u'|', {u"a", u"b"}},
    {"blanks_between_delimiters", u"a| |b", u'|', {u"a", u"", u"b"}},
    {"blank_splits_item", u"a b|c", u'|', {u"a", u"b", u"c"}},
    {"tab_splits_item", u"a\tb|c", u'|', {u"a", u"b", u"c"}},
    {"control_characters_are_blanks",
     u"a\x1f"
     u"b\x01"
     u"c",
     u'|',
     {u"a", u"b", u"c"}},
    {"del_and_wide_spaces_are_ordinary",
     u"a\x7f\u00a0\u3000b|c",
     u'|',
     {u"a\x7f\u00a0\u3000b", u"c"}},
    {"comma_delimiter", u"x, y ,z", u',', {u"x", u"y", u"z"}},
    {"quoted_holds_blank_and_delimiter", u"\"a b|c\"|d", u'|', {u"a b|c", u"d"}},
    {"quoted_holds_control_characters", u"\"a\r\nb\"", u'|', {u"a\r\nb"}},
    {"doubled_quote", u"\"a\"\"b\"", u'|', {u"a\"b"}},
    {"empty_quotes", u"\"\"|x", u'|', {u"", u"x"}},
    {"text_after_closing_quote", u"\"ab\"cd|e", u'|', {u"ab", u"cd", u"e"}},
    {"blank_after_closing_quote", u"\"ab\" |e", u'|', {u"ab", u"e"}},
    {"quote_inside_plain_item", u"x\"y|z", u'|', {u"x\"y", u"z"}},
    {"unclosed_quote_takes_rest", u"\"abc|d", u'|', {u"abc|d"}},
    {"unclosed_quote_at_end", u"\"ab", u'|', {u"ab"}},
    {"unclosed_with_doubled_quote", u"\"a\"\"b", u'|', {u"a\"b"}},
    {"lone_quote", u"\"", u'|', {u""}},
    {"quote_after_delimiter", u"a|\"", u'|', {u"a", u""}},
    {"quoted_item_ends_at_nul", u"\"a|b\0c\"|d"s, u'|', {u"a|b"}},
    {"nothing_after_nul", u"a|b\0|c"s, u'|', {u"a", u"b"}},
    {"delimiter_before_nul_is_trailing", u"a|\0b"s, u'|', {u"a", u""}},
    {"leading_nul", u"\0a"s, u'|', {}},
    {"mark_after_delimiter_is_skipped", u"a|\u0301b", u'|', {u"a", u"b"}},
    {"mark_after_blank_is_skipped", u"a \u0301\u0301b", u'|', {u"a", u"b"}},
    {"mark_stays_in_item", u"a\u0301|b", u'|', {u"a\u0301", u"b"}},
    {"mark_alone_after_last_delimiter", u"a|\u0301", u'|', {u"a", u""}},
    {"mark_at_start_is_an_item", u"\u0301a|b", u'|', {u"\u0301a", u"b"}},
    {"surrogate_pair_in_item", u"\U0001F600|\U0001F600x", u'|', {u"\U0001F600", u"\U0001F600x"}},
    // A step from a delimiter never goes past more than one low surrogate; a
    // stray one behind a delimiter is skipped with it.
    {"low_surrogate_after_delimiter",
     u"a|\xdc00"
     u"b",
     u'|',
     {u"a", u"b"}},
    {"two_low_surrogates_after_delimiter",
     u"a|\xdc00\xdc01"
     u"b",
     u'|',
     {u"a",
      u"\xdc01"
      u"b"}},
    {"high_surrogate_alone", u"\xd83d|x", u'|', {u"\xd83d", u"x"}},
    // A delimiter that is a combining mark is stepped over inside an item.
    {"mark_as_delimiter", u"a\u0301b", u'\u0301', {u"a\u0301b"}},
    {"nested_split_outer", u"\"x,y z\"|w", u'|', {u"x,y z", u"w"}},
    {"nested_split_inner", u"x,y z", u',', {u"x", u"y", u"z"}},
};

// The splitting rule written as plainly as it reads: the text cut at its
// U+0000, positions moved by steps, every test made at the position.
Items reference_split(std::u16string_view text, char16_t delimiter) {
  // Everything from the first U+0000 on is dropped, as in "nothing_after_nul"; without one, find
  // gives npos and substr(0, npos) keeps the whole text.
  const std::u16string_view t = text.substr(0, text.find(u'\0'));
  std::size_t pos = 0;
  const auto at_end = [&] { return pos >= t.size(); };
  // Only units 1 to 0x20 are blanks, so tab, CR, LF and U+0001 split items while U+007F, U+00A0
  // and U+3000 stay inside them; U+0000 cannot occur after the cut.
  const auto blank = [&] { return t[pos] >= 1 && t[pos] <= 0x20; };
  const auto step = [&] {
    ++pos;
    if (pos < t.size() && t[pos] >= 0xDC00 && t[pos] <= 0xDFFF) ++pos;
    while (pos < t.size() && u_charType(t[pos]) == U_NON_SPACING_MARK) ++pos;
  };
  const auto skip_blanks = [&] {
    while (!at_end() && blank()) step();
  };
  Items items;
  skip_blanks();
  while (!at_end()) {
    std::u16string item;
    // A quoted item is read with ++pos rather than step, so marks, surrogates, blanks and
    // delimiters inside the quotes are all copied; without a closing quote it runs to the end of
    // the text.
    if (t[pos] == u'"') {
      ++pos;
      while (!at_end()) {
        if (t[pos] != u'"') {
          item += t[pos++];
        } else if (pos + 1 < t.size() && t[pos + 1] == u'"') {
          item += u'"';
          pos += 2;
        } else {
          ++pos;
          break;
        }
      }
    } else {
      const std::size_t start = pos;
      while (!at_end() && !blank() && t[pos] != delimiter) step();
      item = t.substr(start, pos - start);
    }
    items.push_back(item);
    skip_blanks();
    // Only one delimiter is taken per item, and the end check comes before the blanks are skipped:
    // "a|" gives a and an empty item, while "a| " gives only a.
    if (!at_end() && t[pos] == delimiter) {
      step();
      if (at_end()) items.emplace_back();
      skip_blanks();
    }
  }
  return items;
}

// Random texts over the code units that the rule treats specially, split
// both ways; the delimiters beyond "|" and "," take the stepping path.
TEST(SplitDifferentialTest, AgreesWithThePlainRuleOnRandomTexts) {
  // Repeated units make delimiters and quotes likelier; the s suffix keeps the embedded U+0000,
  // and U+D83D with U+DE00 gives surrogate halves that can also stand alone.
  const std::u16string alphabet = u"||,, \t\r\n\"\"\"ab\u3000\u00a0\u0300\u0301\xd83d\xde00\u0000"s;
  // A fixed seed draws the same texts on every run, so a failure reported by its round number can
  // be repeated.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::bernoulli_distribution letter(0.85);
  for (int round = 0; round < 20000; ++round) {
    // Every other text is mostly letters, for runs longer than a few units.
    const bool wordy = round % 2 == 1;
    std::u16string text(length(random), u' ');
    for (char16_t& unit : text) unit = wordy && letter(random) ? u'x' : alphabet[pick(random)];
    // U+0301 and U+DE00 can be swallowed by a step, so as delimiters they check that
    // split_delimited tests for the delimiter only where the rule's steps land.
    for (const char16_t delimiter : {u'|', u',', u'\u0301', u'\xde00'}) {
      ASSERT_EQ(split_delimited(text, delimiter), reference_split(text, delimiter))
          << "round " << round << ", delimiter U+" << std::hex << int{delimiter};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& row) { return std::string(row.param.label); });

struct ReplaceCase {
  const char* label;
  std::u16string text;
  std::u16string pattern;
  std::u16string replacement;
  std::u16string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.label; }

class ReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, GivesExpectedText) {
  EXPECT_EQ(replace_all(GetParam().text, GetParam().pattern, GetParam().replacement),
            GetParam().expected);
}

// Matches are found left to right without overlap and by code unit: in "aaaabaaaab" the pattern
// "aaab" is found at 1 and then at 6, giving "a-a-". An empty pattern leaves the text unchanged.
const ReplaceCase kReplaceCases[] = {
    {"every_blank", u"a b  c", u" ", u"#", u"a#b##c"},
    {"no_overlap_left_to_right", u"aaa", u"aa", u"b", u"ba"},
    {"case_sensitive", u"Aa", u"a", u"x", u"Ax"},
    {"replacement_not_searched_again", u"#", u"#", u"##", u"##"},
    {"empty_pattern", u"abc", u"", u"x", u"abc"},
    {"empty_text", u"", u"a", u"x", u""},
    {"empty_replacement", u"a-b-c", u"-", u"", u"abc"},
    {"no_occurrence", u"abc", u"d", u"x", u"abc"},
    {"pattern_longer_than_text", u"ab", u"abc", u"x", u"ab"},
    {"whole_text", u"abc", u"abc", u"", u""},
    {"repetitive_pattern", u"aaaabaaaab", u"aaab", u"-", u"a-a-"},
    {"surrogate_pairs_by_code_unit", u"\U0001F600\U0001F601", u"\U0001F601", u"x", u"\U0001F600x"},
    {"nul_is_ordinary", u"a\0b\0"s, u"\0"s, u"_", u"a_b_"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceTest, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace updater
