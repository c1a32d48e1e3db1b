/*
 * Checks the status-line helpers: status_code_of gives the code only when it is exactly three
 * digits, set off by blanks after an "HTTP/" version at the very start, and -1 otherwise; trimming
 * and status-line detection are checked on edge inputs.
 */
#include "protocol/http/status_line.h"

#include <gtest/gtest.h>

#include <string_view>

namespace updater {
namespace {

TEST(StatusLineTest, TheCodeIsReadFromTheLinesOwnBytes) {
  struct Case {
    std::string_view line;
    int code;
  };
  // Rejected rows each break one rule: a code of two or four digits, letters joined to it, an
  // empty version, or text before "HTTP".
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"http/1.0 404 Not Found", 404},
      {"HTTP/1.1  302", 302},  // spaces before the code, no reason
      {"HTTP/1.1 200", 200},
      {"HTTP/2 204 No Content", 204},
      {"HTTP/1.1 500 \t", 500},
      {"HTTP/1.1 200 OK", 200},
      // A laxer reader takes 1 and 302 from these two.
      {"HTTP/201 OK", -1},
      {"HTTP/2302 Found", -1},
      {"HTTP/1.1 2000 OK", -1},
      {"HTTP/1.1 200OK", -1},
      {"HTTP/1.1 20 OK", -1},
      {"HTTP/1.1 abc OK", -1},
      {"HTTP/ 200 OK", -1},  // no version
      {"HTTP/1.1", -1},
      {"HTTP/1.1 ", -1},
      {"hello", -1},
      {"", -1},
      {"XHTTP/1.1 200 OK", -1},
  };
  for (const Case& c : cases) {
    // The table has no names, so the line itself marks a failing row.
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(status_code_of(c.line), c.code);
  }
}

TEST(StatusLineTest, TrimmingDropsBlanksAroundAndTheLineBreak) {
  EXPECT_EQ(trim_header_line(" \tLocation: /x \t\r\n"), "Location: /x");
  EXPECT_EQ(trim_header_line("\r\n"), "");
  // Only blanks and the break at the ends go; a break inside stays.
  EXPECT_EQ(trim_header_line("a\r\nb"), "a\r\nb");
  // The prefix matches in any case but must start the line.
  EXPECT_TRUE(looks_like_status_line("hTtP/1.1 200"));
  EXPECT_FALSE(looks_like_status_line(" HTTP/1.1 200"));
}

}  // namespace
}  // namespace updater
