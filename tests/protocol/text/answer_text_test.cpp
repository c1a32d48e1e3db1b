#include "protocol/text/answer_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/text/ansi_code_page.h"

namespace updater {
namespace {

using namespace std::string_view_literals;

struct DecodeCase {
  const char* name;
  std::string_view bytes;
  std::optional<std::u16string> answer;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<DecodeCase>& param_info) {
  return param_info.param.name;
}

class AnswerTextTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AnswerTextTest, DecodesAndJoins) {
  EXPECT_EQ(read_answer_text(GetParam().bytes), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, AnswerTextTest,
    ::testing::Values(DecodeCase{"OneLineThenCrLf", "https://a.example/x\r\n"sv,
                                 u"https://a.example/x"},
                      DecodeCase{"TwoLinesCrLf", "ab\r\ncd"sv, u"abcd"},
                      DecodeCase{"TwoLinesLoneLf", "ab\ncd"sv, u"abcd"},
                      DecodeCase{"TwoLinesLoneCr", "ab\rcd"sv, u"abcd"},
                      DecodeCase{"LfCrMakesEmptyMiddleLine", "ab\n\rcd"sv, u"abcd"},
                      DecodeCase{"LeadingBreak", "\r\nab"sv, u"ab"},
                      DecodeCase{"EmptyBodyHasNoLine", ""sv, std::nullopt},
                      DecodeCase{"CrLfAloneIsOneEmptyLine", "\r\n"sv, u""},
                      DecodeCase{"LoneCrIsOneEmptyLine", "\r"sv, u""},
                      DecodeCase{"OnlyBreaksGiveEmptyText", "\n\n\r\n\r"sv, u""},
                      DecodeCase{"LiteralFalseIsAnAnswer", "False\r\n"sv, u"False"},
                      DecodeCase{"SpacesAndTabsKept", " a\tb \r\n"sv, u" a\tb "}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    NulCut, AnswerTextTest,
    ::testing::Values(DecodeCase{"TextBeforeNulCounts", "abc\0def"sv, u"abc"},
                      DecodeCase{"NulFirstMeansNoLine", "\0abc"sv, std::nullopt},
                      DecodeCase{"BreakBeforeNulIsOneEmptyLine", "\r\n\0abc"sv, u""},
                      DecodeCase{"NulInUtf16",
                                 "\xFF\xFE"
                                 "a\0\0\0b\0"sv,
                                 u"a"},
                      DecodeCase{"NulInUtf8",
                                 "\xEF\xBB\xBF"
                                 "a\0b"sv,
                                 u"a"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    ByteOrderMarks, AnswerTextTest,
    ::testing::Values(DecodeCase{"Utf8MarkSkipped",
                                 "\xEF\xBB\xBF"
                                 "abc\r\n"sv,
                                 u"abc"},
                      DecodeCase{"Utf8MarkAloneIsNoLine", "\xEF\xBB\xBF"sv, std::nullopt},
                      DecodeCase{"Utf8Japanese", "\xEF\xBB\xBF\xE3\x81\x82\xF0\x9F\x98\x80"sv,
                                 u"\u3042\U0001F600"},
                      DecodeCase{"Utf16LeMarkSkipped",
                                 "\xFF\xFE"
                                 "a\0\r\0\n\0b\0"sv,
                                 u"ab"},
                      DecodeCase{"Utf16BeMarkSkipped", "\xFE\xFF\0a\0\r\0b\x30\x42"sv, u"ab\u3042"},
                      DecodeCase{"Utf16LeOddLastByteIgnored",
                                 "\xFF\xFE"
                                 "a\0b"sv,
                                 u"a"},
                      DecodeCase{"Utf16BeOddLastByteIgnored", "\xFE\xFF\0a\0"sv, u"a"},
                      DecodeCase{"Utf16MarkAloneIsNoLine", "\xFF\xFE"sv, std::nullopt}),
    case_name);

// Without a mark the bytes are in the ANSI code page: Windows-31J (932) on
// the Japanese Windows clients the server was written for, and always here
// on Linux. Under another page the rows do not apply.
class AnswerTextWindows31JTest : public AnswerTextTest {
 protected:
  void SetUp() override {
    if (ansi_code_page() != 932) {
      GTEST_SKIP() << "needs ANSI code page 932; this system's is " << ansi_code_page();
    }
  }
};

TEST_P(AnswerTextWindows31JTest, DecodesAndJoins) {
  EXPECT_EQ(read_answer_text(GetParam().bytes), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    AnsiCodePage, AnswerTextWindows31JTest,
    ::testing::Values(  // Only the first bytes choose: a mark later in the text is text.
        DecodeCase{"MarkNotAtStartIsAnsi", "a\xFF\xFE"sv, u"a\uFFFD\uFFFD"},
        DecodeCase{"Hiragana", "\x82\xA0\x82\xA2"sv, u"\u3042\u3044"},
        DecodeCase{"BackslashStaysBackslash", "a\\b~"sv, u"a\\b~"},
        DecodeCase{"ControlCodesMapToThemselves", "\x1A\x1C\x7F\x01"sv,
                   u"\u001A\u001C\u007F\u0001"},
        DecodeCase{"NecExtension", "\x87\x40"sv, u"\u2460"},
        DecodeCase{"WindowsWaveDash", "\x81\x60\x81\x7C"sv, u"\uFF5E\uFF0D"},
        DecodeCase{"HalfWidthKatakana", "\xB1\xDD"sv, u"\uFF71\uFF9D"},
        DecodeCase{"UnmappableSingleBytes",
                   "a\x80\xA0\xFD\xFF"
                   "b"sv,
                   u"a\uFFFD\uFFFD\uFFFD\uFFFDb"},
        DecodeCase{"UnassignedDoubleByte",
                   "\x85\x40"
                   "x"sv,
                   u"\uFFFDx"},
        // A bad trail byte does not swallow the line break behind it.
        DecodeCase{"LeadByteBeforeBreak", "a\x82\r\nb"sv, u"a\uFFFDb"},
        DecodeCase{"LeadByteAtEnd", "ab\x82"sv, u"ab\uFFFD"}),
    case_name);

TEST(AnswerTextErrors, InvalidUtf8AfterMarkThrowsWithOffset) {
  struct BadCase {
    std::string_view bytes;
    const char* offset_text;
  };
  const BadCase cases[] = {
      {"\xEF\xBB\xBF"
       "ab\xE2\x28\xA1"sv,
       "offset 5"},                                    // broken three-byte sequence
      {"\xEF\xBB\xBF\xC0\x80"sv, "offset 3"},          // overlong NUL
      {"\xEF\xBB\xBF\xED\xA0\x80"sv, "offset 3"},      // encoded surrogate
      {"\xEF\xBB\xBF\xF4\x90\x80\x80"sv, "offset 3"},  // beyond U+10FFFF
      {"\xEF\xBB\xBF"
       "abc\xE3\x81"sv,
       "offset 6"},  // cut off at the end
      // Decoding comes before the cut at U+0000: bad bytes behind it still fail.
      {"\xEF\xBB\xBF"
       "a\0\xFF"sv,
       "offset 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    try {
      read_answer_text(c.bytes);
      ADD_FAILURE() << "no error";
    } catch (const AnswerDecodeError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr("UTF-8"));
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.offset_text));
    }
  }
}

// What ICU's UTF-8 converter makes of `bytes`, stopping at the first
// ill-formed sequence: the text, or the error message that names that
// sequence, its kind and its offset behind the three bytes of the mark.
std::variant<std::u16string, std::string> converter_reading(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("UTF-8", &status),
                                                                     &ucnv_close);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string text(bytes.size(), u'\0');
  UChar* target = reinterpret_cast<UChar*>(text.data());
  const char* source = bytes.data();
  ucnv_toUnicode(converter.get(), &target, target + text.size(), &source,
                 bytes.data() + bytes.size(), nullptr, /*flush=*/true, &status);
  if (U_SUCCESS(status)) {
    text.resize(static_cast<std::size_t>(target - reinterpret_cast<UChar*>(text.data())));
    return text;
  }
  char invalid[8];
  int8_t length = sizeof invalid;
  UErrorCode ignored = U_ZERO_ERROR;
  ucnv_getInvalidChars(converter.get(), invalid, &length, &ignored);
  std::string message = "the answer is not valid UTF-8: ";
  message += status == U_TRUNCATED_CHAR_FOUND ? "truncated" : "invalid";
  message += " byte sequence";
  for (int8_t i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? " " : " ",
                  static_cast<unsigned char>(invalid[i]));
    message += hex;
  }
  message += " at byte offset " + std::to_string(source - bytes.data() - length + 3);
  return message;
}

// Every sequence of up to four bytes from the ones where UTF-8's rules turn
// (ASCII, the ends of the trail ranges, the leads whose second byte is
// narrowed, the bytes that are never valid) reads as the converter reads it:
// the same text, or the same error. Line breaks and U+0000 stay out, so the
// text is the whole answer.
TEST(AnswerTextUtf8, ReadsEverySequenceAsTheConverterDoes) {
  const std::vector<char> kBytes = {'A',    '\x7F', '\x80', '\x8F', '\x90', '\x9F',
                                    '\xA0', '\xBF', '\xC0', '\xC2', '\xDF', '\xE0',
                                    '\xE1', '\xED', '\xF0', '\xF4', '\xF5', '\xFF'};
  int failures = 0;
  const auto check = [&failures](const std::string& bytes) {
    const auto expected = converter_reading(bytes);
    try {
      const std::optional<std::u16string> text = read_answer_text("\xEF\xBB\xBF" + bytes);
      if (!std::holds_alternative<std::u16string>(expected) ||
          text != std::get<std::u16string>(expected)) {
        ADD_FAILURE() << ::testing::PrintToString(bytes) << " decoded, unlike the converter";
        ++failures;
      }
    } catch (const AnswerDecodeError& error) {
      if (!std::holds_alternative<std::string>(expected) ||
          error.what() != std::get<std::string>(expected)) {
        ADD_FAILURE() << ::testing::PrintToString(bytes) << ": " << error.what();
        ++failures;
      }
    }
  };
  std::size_t count = 1;
  for (std::size_t length = 1; length <= 4; ++length) {
    count *= kBytes.size();
    for (std::size_t number = 0; number < count && failures < 10; ++number) {
      std::string bytes;
      for (std::size_t digits = number, i = 0; i < length; ++i, digits /= kBytes.size()) {
        bytes += kBytes[digits % kBytes.size()];
      }
      check(bytes);
    }
  }
}

TEST(AnswerTextErrors, SingleByteBehindUtf16MarkThrows) {
  EXPECT_THROW(read_answer_text("\xFF\xFE"
                                "a"sv),
               AnswerDecodeError);
  EXPECT_THROW(read_answer_text("\xFE\xFF"
                                "a"sv),
               AnswerDecodeError);
}

TEST(AnswerTextAnsi, EveryByteDecodesAndNoSubstituteLeaks) {
  // Every single byte and every lead/trail pair decodes without an error, one
  // code unit per character at most. ICU's own substitute for a bad byte is
  // U+001A, which the undoing of the control-code rotation would turn into
  // U+007F: so U+001A, U+001C and U+007F may come out only of that very byte.
  // Each sequence is read on its own, so that every one is checked.
  constexpr struct {
    char16_t unit;
    char byte;
  } kControls[] = {{u'\u001A', '\x1A'}, {u'\u001C', '\x1C'}, {u'\u007F', '\x7F'}};
  int failures = 0;
  for (int lead = 0x01; lead <= 0xFF && failures < 10; ++lead) {
    for (int trail = 0x00; trail <= 0xFF && failures < 10; ++trail) {
      // Trail 0 stands for the lead byte alone (a U+0000 would cut the text);
      // the "a" in front keeps "\xFF\xFE" and "\xFE\xFF" from being a mark.
      std::string bytes = "a";
      bytes += static_cast<char>(lead);
      if (trail != 0) bytes += static_cast<char>(trail);
      SCOPED_TRACE(::testing::PrintToString(bytes));
      std::optional<std::u16string> answer;
      ASSERT_NO_THROW(answer = read_answer_text(bytes));
      ASSERT_TRUE(answer.has_value());
      EXPECT_LE(answer->size(), bytes.size());
      for (const auto& control : kControls) {
        if (std::count(answer->begin(), answer->end(), control.unit) >
            std::count(bytes.begin(), bytes.end(), control.byte)) {
          ADD_FAILURE() << "U+" << std::hex << static_cast<int>(control.unit)
                        << " without its byte: ICU's own substitute leaked through";
          ++failures;
        }
      }
    }
  }
}

}  // namespace
}  // namespace updater
