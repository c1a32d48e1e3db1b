#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/text/ansi_code_page.h"

namespace updater {
namespace {

using namespace std::string_view_literals;

// An answer without a byte-order mark is read in ansi_code_page(); these rows
// check what that page makes of an answer's bytes on this system.
struct AnsiCase {
  const char* label;
  unsigned code_page;  // 0: any page
  std::string_view bytes;
  std::u16string text;
};

void PrintTo(const AnsiCase& c, std::ostream* os) { *os << c.label; }

std::u16string decode(unsigned code_page, std::string_view bytes) {
  const int size =
      ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        size);
  return std::u16string(wide.begin(), wide.end());
}

class AnsiCodePageTest : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiCodePageTest, DecodesTheAnswerBytes) {
  const AnsiCase& row = GetParam();
  if (row.code_page != 0 && row.code_page != ansi_code_page()) {
    GTEST_SKIP() << "needs ANSI code page " << row.code_page << "; this system's is "
                 << ansi_code_page() << " (the Windows suite runs under both)";
  }
  EXPECT_EQ(decode(ansi_code_page(), row.bytes), row.text);
}

const AnsiCase kAnsiCases[] = {
    {"AsciiAnswer", 0, "https://a.example/x?sid=1"sv, u"https://a.example/x?sid=1"},
    {"ControlCodes", 0, "\x1A\x1C\x7F\x01"sv, u"\u001A\u001C\u007F\u0001"},
    {"Hiragana", 932, "\x82\xA0\x82\xA2"sv, u"\u3042\u3044"},
    {"Kanji", 932, "\x93\xFA\x96\x7B"sv, u"\u65E5\u672C"},
    {"BackslashStaysBackslash", 932, "a\\b~"sv, u"a\\b~"},
    {"NecExtension", 932, "\x87\x40"sv, u"\u2460"},
    {"IbmExtension", 932, "\xFA\x40"sv, u"\u2170"},
    {"WindowsWaveDash", 932, "\x81\x60\x81\x7C"sv, u"\uFF5E\uFF0D"},
    {"HalfWidthKatakana", 932, "\xB1\xDD"sv, u"\uFF71\uFF9D"},
    {"EuroSign", 1252, "\x80"sv, u"\u20AC"},
    {"LatinLetters", 1252, "\xE9\xFC\x9F"sv, u"\u00E9\u00FC\u0178"},
};

INSTANTIATE_TEST_SUITE_P(Rows, AnsiCodePageTest, ::testing::ValuesIn(kAnsiCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

TEST(AnsiCodePage, IsTheSystemsAndTheOneTheRunAskedFor) {
  EXPECT_EQ(ansi_code_page(), ::GetACP());
  // The Windows suite runs once per locale and says which page each run must
  // see, so that the rows above cannot all be skipped unnoticed.
  if (const char* expected = std::getenv("UPDATER_EXPECTED_ANSI_CODE_PAGE")) {
    EXPECT_EQ(ansi_code_page(), std::strtoul(expected, nullptr, 10));
  }
}

}  // namespace
}  // namespace updater
