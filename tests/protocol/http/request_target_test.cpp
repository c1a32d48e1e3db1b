#include "protocol/http/request_target.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "protocol/http/curl_handle.h"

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
        MendCase{"AuthorityLeftAlone", "http://user@h:8080#frag", "http://user@h:8080/%23frag"},
        // What follows the authority starts a target of its own, so that no
        // "#" or "?" can join the authority once encoded.
        MendCase{"HashBeforeUserInfo", "http://updates.example#@evil.example/",
                 "http://updates.example/%23@evil.example/"},
        MendCase{"QueryRightAfterTheHost", "http://h?x=@evil/", "http://h/?x=@evil/"},
        MendCase{"OneSlashAfterTheScheme", "http:/h#@evil/", "http:/h/%23@evil/"},
        MendCase{"SchemeStartingWithADigit", "1x://h#y", "1x://h/%23y"},
        MendCase{"NetworkPathHash", "//h#@evil/x", "//h/%23@evil/x"},
        // curl takes at most 40 scheme characters: with 41 the reference is a
        // relative path, mended whole.
        MendCase{"SchemeOf40Characters", std::string(40, 'a') + "://x/`",
                 std::string(40, 'a') + "://x/%60"},
        MendCase{"SchemeOf41Characters", std::string(41, 'a') + "://x`{}|^\"<>\\%",
                 std::string(41, 'a') + "://x%60%7B%7D%7C%5E%22%3C%3E%5C%25"},
        MendCase{"RelativeLocation", "next page.php?a=#1", "next%20page.php?a=%231"},
        MendCase{"NetworkPathReference", "//h:1/x y", "//h:1/x%20y"},
        MendCase{"NulByte", std::string("http://h/a\0b", 12), "http://h/a%00b"},
        // An empty authority stays empty: the "#" or "?" after it is kept, as
        // encoded it would start a host.
        MendCase{"EmptyAuthorityBeforeAHash", "http://#@evil.example/x y",
                 "http://#@evil.example/x%20y"},
        MendCase{"EmptyAuthorityBeforeAQuery", "http://?@evil.example/", "http://?@evil.example/"},
        MendCase{"EmptyAuthorityAfterOneSlash", "http:/#@evil.example/", "http:/#@evil.example/"},
        MendCase{"EmptyNetworkPathAuthority", "//#@evil.example/x", "//#@evil.example/x"}),
    [](const ::testing::TestParamInfo<MendCase>& param) { return std::string(param.param.name); });

// A part of `url` (resolved against `base` when given) as curl's URL parser
// reads it; nullopt when curl refuses the URL.
std::optional<std::string> curl_part(const std::string& url, CURLUPart part,
                                     const std::string& base = {}) {
  CurlUrl handle(curl_url());
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS;
  if (!base.empty() &&
      curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  char* value = nullptr;
  if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || value == nullptr) return "";
  const CurlString owned(value);
  return std::string(value);
}

bool fits_a_request_target(std::string_view target) {
  for (const char c : target) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F ||
        std::string_view("\"#<>\\^`{|}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The properties that matter: curl connects to the host of the URL as
// composed, and nothing that cannot stand in a request target reaches it.
TEST(MendRequestTargetPropertyTest, CurlReadsTheSameHostAndASafeTarget) {
  const std::string base = "http://updates.example:8080/dir/page.php";
  const std::string long_scheme(41, 'b');
  const std::string urls[] = {
      "http://updates.example#@evil.example/",
      "http://updates.example?@evil.example/",
      "http://updates.example/base#@evil.example/get_sid.php?game=a b",
      "https://updates.example?x#y/get_sid.php?sid=S 1\"x",
      "http://u:p@updates.example:81#@evil.example:82/",
      "http:/updates.example#@evil.example/",
      "http:///updates.example#@evil.example/",
      "//updates.example#@evil.example/x",
      "//updates.example?@evil.example/x",
      "../up one#@evil.example/",
      "?only=query#@evil.example/",
      long_scheme + "://x`{}|^\"<>\\%",
      long_scheme + "://evil.example/",
      "next page.php?a=\r\nHost: evil.example",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const std::string mended = mend_request_target(url);
    const std::string& against =
        url.find("://") == std::string::npos || url.starts_with(long_scheme) ? base : std::string();
    // curl refuses control bytes in a URL as composed; the host of the
    // mended one is then the one before them.
    const std::optional<std::string> host = curl_part(url, CURLUPART_HOST, against);
    EXPECT_EQ(curl_part(mended, CURLUPART_HOST, against),
              host ? *host : std::string("updates.example"));
    const std::optional<std::string> path = curl_part(mended, CURLUPART_PATH, against);
    const std::optional<std::string> query = curl_part(mended, CURLUPART_QUERY, against);
    if (!path || !query) {
      ADD_FAILURE() << "curl refuses the mended URL " << mended;
      continue;
    }
    EXPECT_TRUE(path->starts_with("/")) << *path;
    EXPECT_TRUE(fits_a_request_target(*path + "?" + *query)) << *path << "?" << *query;
    EXPECT_EQ(curl_part(mended, CURLUPART_FRAGMENT, against), "");
  }
}

// What curl's URL parser says of `url` (resolved against `base` when given).
CURLUcode curl_verdict(const std::string& url, const std::string& base = {}) {
  CurlUrl handle(curl_url());
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (!base.empty()) {
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags)) {
      return code;
    }
  }
  return curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags);
}

// The mend never adds or moves an authority: a URL that names no host still
// names none, and curl refuses it instead of connecting to what follows.
TEST(MendRequestTargetPropertyTest, AUrlWithoutAHostStaysWithoutOne) {
  const std::string base = "http://updates.example:8080/dir/page.php";
  const std::string urls[] = {
      "http://#@evil.example/x",
      "http://?@evil.example/x",
      "http:/#@evil.example/",
      "http:///#@evil.example/",
      "https://#@evil.example/download.php?sid=S1",
      "https://?x=1#@evil.example/",
      "http://#",
      "http://",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    EXPECT_EQ(curl_verdict(mend_request_target(url)), CURLUE_NO_HOST);
  }
  for (const char* location : {"//#@evil.example/x", "//?@evil.example/x", "//"}) {
    SCOPED_TRACE(location);
    EXPECT_EQ(curl_verdict(mend_request_target(location), base), CURLUE_NO_HOST);
  }
}

}  // namespace
}  // namespace updater
