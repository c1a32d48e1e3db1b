#include "protocol/server/base_url_policy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ascii_text.h"

namespace updater {
namespace {

using testing::u16;

struct PolicyCase {
  const char* base_url;
  bool allowed;
};

TEST(BaseUrlPolicyTest, PinnedListAllowsOnlyHttpsUrlsOfItsHosts) {
  const BaseUrlPolicy policy({"good.example", "pinned.example:8443", "[::1]:9443"});
  const PolicyCase cases[] = {
      {"https://good.example", true},
      {"https://good.example/base/dir", true},
      {"https://good.example:4443/base", true},  // a bare host allows any port
      {"HTTPS://GOOD.Example/base", true},
      {"https://good.example./base", true},  // the same host, written absolute
      {"https://pinned.example:8443/base", true},
      {"https://[::1]:9443/base", true},
      {"http://good.example/base", false},
      {"ftp://good.example/base", false},
      {"https:good.example/base", false},
      {" https://good.example/base", false},
      {"https://", false},
      {"", false},
      {"https://evil.example/base", false},
      {"https://good.example.evil.example/base", false},
      {"https://evilgood.example/base", false},
      {"https://pinned.example/base", false},       // port 443, not 8443
      {"https://pinned.example:9443/base", false},  // another port
      {"https://[::1]/base", false},
      // Texts that name one host to one reader and another to another.
      {"https://good.example@evil.example/base", false},
      {"https://good.example:443@evil.example/base", false},
      {"https://evil.example#@good.example/base", false},
      {"https://good.example#@evil.example/base", false},
      {"https://evil.example?@good.example/base", false},
      {"https://good.example\\@evil.example/base", false},
      {"https://evil.example\\good.example/base", false},
      {"https://g%6Fod.example/base", false},
      {"https://good.example:/base", false},
      {"https://good.example\r\nHost: evil.example", false},
      {"https://good.example /base", false},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.base_url);
    const std::optional<std::string> refusal = policy.refusal(u16(c.base_url));
    EXPECT_EQ(!refusal.has_value(), c.allowed) << refusal.value_or("");
  }
}

TEST(BaseUrlPolicyTest, WithoutAListEveryBaseUrlPasses) {
  for (const BaseUrlPolicy& policy :
       {BaseUrlPolicy(), BaseUrlPolicy(std::vector<std::string>{}), BaseUrlPolicy::from_list(""),
        BaseUrlPolicy::from_list(" , ")}) {
    EXPECT_FALSE(policy.pins_hosts());
    for (const char* url : {"http://evil.example", "https://good.example@evil.example", "", "x"}) {
      EXPECT_EQ(policy.refusal(u16(url)), std::nullopt) << url;
    }
  }
}

TEST(BaseUrlPolicyTest, ListTextIsSplitAtCommasAndBlanks) {
  const BaseUrlPolicy policy = BaseUrlPolicy::from_list("a.example, b.example:8443;c.example");
  EXPECT_EQ(policy.refusal(u"https://a.example/x"), std::nullopt);
  EXPECT_EQ(policy.refusal(u"https://b.example:8443/x"), std::nullopt);
  EXPECT_EQ(policy.refusal(u"https://c.example/x"), std::nullopt);
  EXPECT_NE(policy.refusal(u"https://b.example/x"), std::nullopt);
}

TEST(BaseUrlPolicyTest, MalformedEntriesAreRejected) {
  for (const char* entry :
       {"", ":443", "good.example:", "good.example:0", "good.example:65536", "good.example:x",
        "user@good.example", "good.example/base", "::1", "[::1", "[::1]x", "[]", "good example"}) {
    EXPECT_THROW(BaseUrlPolicy(std::vector<std::string>{entry}), std::invalid_argument) << entry;
  }
}

TEST(BaseUrlPolicyTest, RefusalNamesTheUrlWithItsControlBytesEscaped) {
  const BaseUrlPolicy policy({"good.example"});
  const std::string refusal = policy.refusal(u"https://evil.example/\n").value_or("");
  EXPECT_NE(refusal.find("\"https://evil.example/\\x0A\""), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace updater
