#include "protocol/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace updater {
namespace {

TEST(Utf8, RoundTripsAndReplacesWhatCannotBeConverted) {
  EXPECT_EQ(to_utf8(u""), "");
  EXPECT_EQ(from_utf8(""), u"");
  EXPECT_EQ(to_utf8(u"sid=ab12"), "sid=ab12");
  EXPECT_EQ(to_utf8(u"\u65e5\u672c\U0001F600"), "\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(from_utf8("\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80"), u"\u65e5\u672c\U0001F600");
  // A lone surrogate and a broken sequence each become U+FFFD; the text
  // around them stays.
  EXPECT_EQ(to_utf8(std::u16string(u"a") + char16_t(0xD800) + u"b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(from_utf8("a\xff"
                      "b"),
            u"a\uFFFDb");
  EXPECT_EQ(from_utf8(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
}  // namespace updater
