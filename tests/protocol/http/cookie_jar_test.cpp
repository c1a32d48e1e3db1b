/*
 * Checks parse_cookie_line on curl's cookie-list lines and checks which cookies CookieJar chooses
 * for a request. store(cookie, now) adds, replaces or deletes a cookie by name, domain and path,
 * and evicts the oldest past the per-domain and total limits. header_for(host, path, secure, now)
 * joins the matching live cookies into one Cookie header, longest path first and older first
 * within a path. It stops at kMaxSent cookies or kMaxHeaderLength characters. The fixed kNow is
 * passed to every call, so expiry never depends on the clock.
 */
#include "protocol/http/cookie_jar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace updater {
namespace {

// Any fixed instant works; only offsets from it such as kNow - 1 and kNow + 60 matter.
constexpr std::int64_t kNow = 1'700'000'000;

// The defaults give path /, no secure flag and expires 0, which the cases below treat as never
// expiring.
Cookie cookie(std::string name, std::string value, std::string domain, bool host_only,
              std::string path = "/", bool secure = false, std::int64_t expires = 0) {
  return Cookie{std::move(name), std::move(value), std::move(domain), host_only, std::move(path),
                secure,          expires};
}

TEST(ParseCookieLineTest, ReadsCurlsCookieListLines) {
  // Fields are tab separated: domain, a TRUE/FALSE flag read as not host-only, path, secure,
  // expiry seconds, name, and the rest as value with its tabs kept. The domain loses its leading
  // dot and is lowercased.
  const auto domain = parse_cookie_line(".Example.com\tTRUE\t/p\tTRUE\t1700000100\tsid\ta=b\tc");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->domain, "example.com");
  EXPECT_FALSE(domain->host_only);
  EXPECT_EQ(domain->path, "/p");
  EXPECT_TRUE(domain->secure);
  EXPECT_EQ(domain->expires, 1700000100);
  EXPECT_EQ(domain->name, "sid");
  EXPECT_EQ(domain->value, "a=b\tc");

  // The #HttpOnly_ prefix is stripped instead of marking a comment, and FALSE makes the cookie
  // host-only.
  const auto http_only = parse_cookie_line("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tk\tv");
  ASSERT_TRUE(http_only);
  EXPECT_EQ(http_only->domain, "127.0.0.1");
  EXPECT_TRUE(http_only->host_only);
  EXPECT_EQ(http_only->expires, 0);

  // Rejected lines: a true comment, a non-numeric expiry, and too few fields.
  EXPECT_FALSE(parse_cookie_line("# Netscape HTTP Cookie File"));
  EXPECT_FALSE(parse_cookie_line("h\tFALSE\t/\tFALSE\tsoon\tk\tv"));
  EXPECT_FALSE(parse_cookie_line("h\tFALSE\t/"));
}

struct SelectCase {
  const char* name;
  std::vector<Cookie> stored;
  std::string host;
  std::string path;
  bool secure;
  std::string header;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SelectCase& c, std::ostream* out) { *out << c.name; }

class CookieSelectionTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(CookieSelectionTest, ChoosesByDomainPathSecureAndExpiry) {
  CookieJar jar;
  // Cookies are stored in listed order at kNow, so list position is the age order header_for uses
  // among equal paths.
  for (const Cookie& c : GetParam().stored) jar.store(c, kNow);
  EXPECT_EQ(jar.header_for(GetParam().host, GetParam().path, GetParam().secure, kNow),
            GetParam().header);
}

// Traces: LongestPathFirstThenOldest sends deep (/a/b), then mid (/a), then root and root2 in
// stored order. ReplacedKeepsItsPlace keeps a first with value 3. DeletedByExpiredCopy drops a
// because expiry 1 is before kNow. DeletionNeedsSamePath keeps the /x cookie, since the expired
// copy is at /.
INSTANTIATE_TEST_SUITE_P(
    Cases, CookieSelectionTest,
    ::testing::Values(
        SelectCase{"HostOnlyExactHost",
                   {cookie("a", "1", "example.com", true)},
                   "example.com",
                   "/",
                   false,
                   "a=1"},
        SelectCase{"HostOnlyNotForSubdomain",
                   {cookie("a", "1", "example.com", true)},
                   "www.example.com",
                   "/",
                   false,
                   ""},
        SelectCase{"DomainCookieForSubdomain",
                   {cookie("a", "1", "example.com", false)},
                   "www.Example.com",
                   "/",
                   false,
                   "a=1"},
        SelectCase{"DomainSuffixNeedsDot",
                   {cookie("a", "1", "example.com", false)},
                   "badexample.com",
                   "/",
                   false,
                   ""},
        SelectCase{"OtherHost", {cookie("a", "1", "127.0.0.1", true)}, "127.0.0.2", "/", false, ""},
        SelectCase{"PathPrefixAtSlash",
                   {cookie("a", "1", "h", true, "/dir")},
                   "h",
                   "/dir/x.php",
                   false,
                   "a=1"},
        SelectCase{"PathSameAsCookiePath",
                   {cookie("a", "1", "h", true, "/dir")},
                   "h",
                   "/dir",
                   false,
                   "a=1"},
        SelectCase{"PathPrefixNotAtSlash",
                   {cookie("a", "1", "h", true, "/dir")},
                   "h",
                   "/directory",
                   false,
                   ""},
        SelectCase{"PathWithTrailingSlash",
                   {cookie("a", "1", "h", true, "/dir/")},
                   "h",
                   "/dir/x",
                   false,
                   "a=1"},
        SelectCase{
            "SecureNotOverHttp", {cookie("a", "1", "h", true, "/", true)}, "h", "/", false, ""},
        SelectCase{
            "SecureOverHttps", {cookie("a", "1", "h", true, "/", true)}, "h", "/", true, "a=1"},
        SelectCase{"ExpiredNotSent",
                   {cookie("a", "1", "h", true, "/", false, kNow - 1)},
                   "h",
                   "/",
                   false,
                   ""},
        SelectCase{"NotYetExpiredSent",
                   {cookie("a", "1", "h", true, "/", false, kNow + 60)},
                   "h",
                   "/",
                   false,
                   "a=1"},
        SelectCase{"LongestPathFirstThenOldest",
                   {cookie("root", "1", "h", true, "/"), cookie("deep", "2", "h", true, "/a/b"),
                    cookie("mid", "3", "h", true, "/a"), cookie("root2", "4", "h", true, "/")},
                   "h",
                   "/a/b/c",
                   false,
                   "deep=2; mid=3; root=1; root2=4"},
        SelectCase{
            "ReplacedKeepsItsPlace",
            {cookie("a", "1", "h", true), cookie("b", "2", "h", true), cookie("a", "3", "h", true)},
            "h",
            "/",
            false,
            "a=3; b=2"},
        SelectCase{"SameNameOtherPathKeptApart",
                   {cookie("a", "1", "h", true, "/"), cookie("a", "2", "h", true, "/x")},
                   "h",
                   "/x",
                   false,
                   "a=2; a=1"},
        SelectCase{"DeletedByExpiredCopy",
                   {cookie("a", "1", "h", true), cookie("b", "2", "h", true),
                    cookie("a", "", "h", true, "/", false, 1)},
                   "h",
                   "/",
                   false,
                   "b=2"},
        SelectCase{"DeletionNeedsSamePath",
                   {cookie("a", "1", "h", true, "/x"), cookie("a", "", "h", true, "/", false, 1)},
                   "h",
                   "/x",
                   false,
                   "a=1"},
        SelectCase{
            "NamelessCookieSendsValue", {cookie("", "flag", "h", true)}, "h", "/", false, "flag"}),
    [](const ::testing::TestParamInfo<SelectCase>& param) {
      return std::string(param.param.name);
    });

TEST(CookieJarTest, ExpiredCookieIsNeitherStoredNorSentLater) {
  CookieJar jar;
  // Already expired when stored, so nothing is kept and size stays 0.
  jar.store(cookie("gone", "x", "h", true, "/", false, kNow - 10), kNow);
  EXPECT_EQ(jar.size(), 0u);
  jar.store(cookie("soon", "x", "h", true, "/", false, kNow + 10), kNow);
  EXPECT_EQ(jar.header_for("h", "/", false, kNow), "soon=x");
  // At kNow + 10 the expiry equals now and the cookie counts as expired, so the boundary is
  // exclusive.
  EXPECT_EQ(jar.header_for("h", "/", false, kNow + 10), "");
}

TEST(CookieJarTest, JarKeepsTheNewestCookiesPerDomainAndInAll) {
  CookieJar jar;
  // One more than a domain may hold: the oldest of that domain goes, and
  // another domain's cookie stays.
  jar.store(cookie("other", "x", "other.example", true), kNow);
  // i runs from 0 to kMaxPerDomain inclusive, one cookie too many for h; the "c50" check below
  // assumes kMaxPerDomain is 50.
  for (std::size_t i = 0; i <= CookieJar::kMaxPerDomain; ++i) {
    jar.store(cookie("c" + std::to_string(i), "x", "h", true), kNow);
  }
  // kMaxPerDomain cookies remain in h plus the one in other.example; c0, the oldest of h, was
  // evicted.
  EXPECT_EQ(jar.size(), CookieJar::kMaxPerDomain + 1);
  const std::string header = jar.header_for("h", "/", false, kNow);
  EXPECT_TRUE(header.starts_with("c1=x; c2=x;")) << header;
  EXPECT_TRUE(header.ends_with("; c50=x")) << header;
  EXPECT_EQ(jar.header_for("other.example", "/", false, kNow), "other=x");
  // Replacing a stored cookie evicts nothing.
  jar.store(cookie("c1", "y", "h", true), kNow);
  // Replaced in place: c1 keeps its first position with the new value, and no cookie is evicted.
  EXPECT_TRUE(jar.header_for("h", "/", false, kNow).starts_with("c1=y; c2=x;"));

  // Across many domains the jar as a whole is bounded, the oldest going first.
  CookieJar many;
  // Ten cookies per domain over kMaxCookies / 10 + 1 domains overflow the total. With kMaxCookies
  // a multiple of ten, the overflow is exactly d0's ten cookies, which were stored first.
  const std::size_t domains = CookieJar::kMaxCookies / 10 + 1;
  for (std::size_t d = 0; d < domains; ++d) {
    for (int i = 0; i < 10; ++i) {
      many.store(cookie("c" + std::to_string(i), "x", "d" + std::to_string(d), true), kNow);
    }
  }
  EXPECT_EQ(many.size(), CookieJar::kMaxCookies);
  EXPECT_EQ(many.header_for("d0", "/", false, kNow), "");
  // d1 still has its first cookie, so eviction stopped at d0.
  EXPECT_EQ(many.header_for("d1", "/", false, kNow).substr(0, 5), "c0=x;");
}

TEST(CookieJarTest, HeaderIsCutAtTheCountAndLengthLimits) {
  // Four domains that all match one host, each full: more cookies apply than
  // one header may carry.
  CookieJar jar;
  for (const char* domain : {"a.b.example", "b.example", "example", "www.a.b.example"}) {
    for (std::size_t i = 0; i < CookieJar::kMaxPerDomain; ++i) {
      jar.store(cookie("n" + std::to_string(i), "v", domain, false), kNow);
    }
  }
  const std::string header = jar.header_for("www.a.b.example", "/", false, kNow);
  // Semicolons separate cookies, so one more than their count is the number of cookies sent.
  EXPECT_EQ(std::count(header.begin(), header.end(), ';') + 1,
            static_cast<std::ptrdiff_t>(CookieJar::kMaxSent));

  // Big cookies: the header stops before the one that would make it too long,
  // and a later small one is left out too, so what is sent keeps its order.
  CookieJar big;
  const std::string value(4000, 'v');
  big.store(cookie("a", value, "h", true), kNow);
  big.store(cookie("b", value, "h", true), kNow);
  big.store(cookie("c", value, "h", true), kNow);
  big.store(cookie("d", "small", "h", true), kNow);
  // Trace: "a=" plus 4000 bytes is 4002, and "; b=" plus 4000 more makes 8006. Adding c would make
  // 12010, over the limit, so the header stops there and the small d is not sent either.
  EXPECT_EQ(big.header_for("h", "/", false, kNow), "a=" + value + "; b=" + value);

  // Exactly at the length limit is still sent.
  CookieJar exact;
  // "k", "=" and kMaxHeaderLength - 2 bytes make exactly kMaxHeaderLength.
  exact.store(cookie("k", std::string(CookieJar::kMaxHeaderLength - 2, 'v'), "h", true), kNow);
  EXPECT_EQ(exact.header_for("h", "/", false, kNow).size(), CookieJar::kMaxHeaderLength);
  exact.store(cookie("k", std::string(CookieJar::kMaxHeaderLength - 1, 'v'), "h", true), kNow);
  // One byte over the limit, and it is the only cookie, so the header is empty.
  EXPECT_EQ(exact.header_for("h", "/", false, kNow), "");
}

}  // namespace
}  // namespace updater
