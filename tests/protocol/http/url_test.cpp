#include "protocol/http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace updater {
namespace {

struct SplitCase {
  const char* name;
  std::string url;
  std::string scheme;
  std::string slashes;
  std::optional<std::string> authority;
  std::string rest;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitUrlTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitUrlTest, DividesAsCurlsParserDoes) {
  const SplitCase& c = GetParam();
  const UrlSplit split = split_url(c.url);
  EXPECT_EQ(split.scheme, c.scheme);
  EXPECT_EQ(split.slashes, c.slashes);
  EXPECT_EQ(split.authority ? std::optional<std::string>(*split.authority) : std::nullopt,
            c.authority);
  EXPECT_EQ(split.rest, c.rest);
}

const std::string kScheme40(40, 's');
const std::string kScheme41(41, 's');

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUrlTest,
    ::testing::Values(
        SplitCase{"Plain", "https://u:p@h:81/a/b?q=1#f", "https", "//", "u:p@h:81", "/a/b?q=1#f"},
        SplitCase{"AuthorityEndsAtAHash", "http://h#@evil/x", "http", "//", "h", "#@evil/x"},
        SplitCase{"AuthorityEndsAtAQuery", "http://h?@evil/x", "http", "//", "h", "?@evil/x"},
        SplitCase{"BackslashIsNoSeparator", "http://h\\@evil/x", "http", "//", "h\\@evil", "/x"},
        SplitCase{"OneSlash", "http:/h/x", "http", "/", "h", "/x"},
        SplitCase{"ThreeSlashes", "http:///h/x", "http", "///", "h", "/x"},
        SplitCase{"FourSlashesAreNoAuthority", "http:////h/x", "http", "", std::nullopt, "////h/x"},
        SplitCase{"NoSlash", "mailto:u@h", "mailto", "", std::nullopt, "u@h"},
        SplitCase{"EmptyAuthority", "http://#@evil/", "http", "//", "", "#@evil/"},
        SplitCase{"NothingAfterTheSlashes", "http://", "http", "//", "", ""},
        SplitCase{"SchemeStartingWithADigit", "1x://h#y", "1x", "//", "h", "#y"},
        SplitCase{"SchemeOf40Characters", kScheme40 + "://h/x", kScheme40, "//", "h", "/x"},
        SplitCase{"SchemeOf41CharactersIsAPath", kScheme41 + "://h/x", "", "", std::nullopt,
                  kScheme41 + "://h/x"},
        SplitCase{"NetworkPathReference", "//h:1/x y", "", "//", "h:1", "/x y"},
        // Resolved, a reference gets its base's "scheme:" before it.
        SplitCase{"ThreeSlashReference", "///h/x", "", "///", "h", "/x"},
        SplitCase{"FourSlashReference", "////h/x", "", "", std::nullopt, "////h/x"},
        SplitCase{"AbsolutePath", "/h/x", "", "", std::nullopt, "/h/x"},
        SplitCase{"RelativePath", "../a b?c#d", "", "", std::nullopt, "../a b?c#d"},
        SplitCase{"LeadingBlankIsNoScheme", " http://h/", "", "", std::nullopt, " http://h/"},
        SplitCase{"Ipv6", "http://[::1]:8080/x", "http", "//", "[::1]:8080", "/x"},
        SplitCase{"Empty", "", "", "", std::nullopt, ""}),
    [](const ::testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

TEST(WithoutCredentialsTest, DropsUserAndPasswordOfTheAuthorityOnly) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"http://user:secret@h:1/a?sid=x", "http://h:1/a?sid=x"},
      {"http://user@h/", "http://h/"},
      // The last "@" of the authority ends what is left out.
      {"http://a@b:c@h/", "http://h/"},
      {"//user:pw@h/x", "//h/x"},
      {"http:/user:pw@h/x", "http:/h/x"},
      {"http:///user:pw@h/x", "http:///h/x"},
      // A text curl refuses is still divided as curl would read it.
      {"http://us er:pw@h/x y", "http://h/x y"},
      // An "@" after the authority is no credential.
      {"http://h/a@b", "http://h/a@b"},
      {"http://h#user:pw@evil/", "http://h#user:pw@evil/"},
      {"mailto:user@h", "mailto:user@h"},
      {"no url at all", "no url at all"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_credentials(c.url), c.shown) << c.url;
}

TEST(ParseUrlTest, GivesThePartsCurlReads) {
  const ParsedUrl plain = parse_url("http://h/x");
  EXPECT_EQ(plain.port, "80");
  EXPECT_EQ(plain.written_port, std::nullopt);
  const ParsedUrl full = parse_url("https://u@Example.COM:8443/a/../b?q");
  EXPECT_EQ(full.scheme, "https");
  EXPECT_EQ(full.host, "Example.COM");
  EXPECT_EQ(full.written_port, "8443");
  EXPECT_EQ(full.port, "8443");
  EXPECT_EQ(full.path, "/a/../b");  // as it goes on the wire
  EXPECT_THROW(parse_url("http://h:99999/"), UrlError);
  EXPECT_THROW(parse_url("http://#@evil.example/"), UrlError);
  EXPECT_THROW(parse_url("http://h/a b"), UrlError);
}

TEST(ResolveUrlTest, ResolvesAsABrowserResolvesALink) {
  const std::string base = "http://h:8080/dir/sub/page.php?q=1";
  EXPECT_EQ(resolve_url(base, ".").text, "http://h:8080/dir/sub/");
  EXPECT_EQ(resolve_url(base, "../other.php?x#f").text, "http://h:8080/dir/other.php?x#f");
  EXPECT_EQ(resolve_url(base, "//other:81/x").text, "http://other:81/x");
  EXPECT_EQ(resolve_url(base, "https://e/y").text, "https://e/y");
  EXPECT_THROW(resolve_url(base, "//#@evil.example/x"), UrlError);
}

}  // namespace
}  // namespace updater
