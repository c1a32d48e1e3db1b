#include "protocol/http/request_target.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace updater {
namespace {

struct MendCase {
  const char* name;
  std::string url;
  std::string mended;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MendCase& c, std::ostream* out) { *out << c.name; }

class MendRequestTargetTest : public ::testing::TestWithParam<MendCase> {};

TEST_P(MendRequestTargetTest, EncodesOnlyWhatCannotStandInATarget) {
  EXPECT_EQ(mend_request_target(GetParam().url), GetParam().mended);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MendRequestTargetTest,
    ::testing::Values(
        MendCase{"PlainUrlUnchanged", "http://h:81/a/b.php?sid=x&game=y",
                 "http://h:81/a/b.php?sid=x&game=y"},
        MendCase{"HashInQuery", "http://h/g.php?game=a#b", "http://h/g.php?game=a%23b"},
        MendCase{"SpaceAndControls", "http://h/p?v=a b\r\nX: y\t\x7F",
                 "http://h/p?v=a%20b%0D%0AX:%20y%09%7F"},
        MendCase{"NonAsciiUtf8Bytes", "http://h/p?n=\xE3\x81\x82", "http://h/p?n=%E3%81%82"},
        MendCase{"Delimiters", "http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        MendCase{"ExistingEscapeKept", "http://h/p?v=%41%2f", "http://h/p?v=%41%2f"},
        MendCase{"LonePercent", "http://h/p?v=100%&w=%4g%", "http://h/p?v=100%25&w=%254g%25"},
        MendCase{"ReservedCharactersKept",
                 "http://h/a;b,c?x=[1]&y=$'()*+!~@:", "http://h/a;b,c?x=[1]&y=$'()*+!~@:"},
        MendCase{"DotSegmentsKept", "http://h/a/../b/./c", "http://h/a/../b/./c"},
        MendCase{"AuthorityLeftAlone", "http://user@h:8080#frag", "http://user@h:8080%23frag"},
        MendCase{"RelativeLocation", "next page.php?a=#1", "next%20page.php?a=%231"},
        MendCase{"NetworkPathReference", "//h:1/x y", "//h:1/x%20y"},
        MendCase{"NulByte", std::string("http://h/a\0b", 12), "http://h/a%00b"}),
    [](const ::testing::TestParamInfo<MendCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace updater
