#include "protocol/server/query_diagnostics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/http/http_error.h"
#include "protocol/server/fetch.h"
#include "protocol/server/server_queries.h"
#include "protocol/server/session_values.h"
#include "protocol/text/answer_text.h"
#include "protocol/text/utf8.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using testing::CurrentDir;
using ::testing::HasSubstr;
using testing::http_head_response;
using testing::http_response;
using ::testing::Not;
using testing::Reply;
using testing::ScopedCertFile;
using testing::ScriptServer;
using testing::ServerCert;
using testing::TempDir;
using testing::test_certs;

struct RedactCase {
  std::string name;
  std::string text;
  std::string expected;
};

void PrintTo(const RedactCase& c, std::ostream* out) { *out << c.name; }

class RedactSecretsTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactSecretsTest, HidesSessionIdsAndCredentials) {
  EXPECT_EQ(redact_secrets(GetParam().text), GetParam().expected);
}

// The first 8 hex digits of SHA-256("0123456789abcdef0123456789abcdef"), as
// the reference server logs that id.
const std::string kTag = "[3eb1bd43]";

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactSecretsTest,
    ::testing::Values(
        RedactCase{"NothingSecret", "https://localhost:8443/get_sid.php?game=velmora&lang=ja",
                   "https://localhost:8443/get_sid.php?game=velmora&lang=ja"},
        RedactCase{"SessionIdBeforeAnotherParameter",
                   "https://h/get_necessary_files.php?sid=0123456789abcdef0123456789abcdef&game=g",
                   "https://h/get_necessary_files.php?sid=" + kTag + "&game=g"},
        RedactCase{
            "SessionIdInsideAQuotedMessage",
            "\"https://h/get_select_games.php?sid=0123456789abcdef0123456789abcdef\" answered",
            "\"https://h/get_select_games.php?sid=" + kTag + "\" answered"},
        RedactCase{"SessionIdBeforeAColonAndBlank",
                   "http://h/x?sid=0123456789abcdef0123456789abcdef: refused",
                   "http://h/x?sid=" + kTag + ": refused"},
        RedactCase{"EmptySessionId", "https://h/download.php?sid=", "https://h/download.php?sid="},
        RedactCase{"OnlyAWholeParameterName", "https://h/x?rsid=abc&x_sid=def",
                   "https://h/x?rsid=abc&x_sid=def"},
        RedactCase{"UserAndPassword", "cannot connect to https://user:secret@h:1/a (x)",
                   "cannot connect to https://h:1/a (x)"},
        RedactCase{"AtSignInThePathStays", "http://h/a@b", "http://h/a@b"},
        RedactCase{"TwoUrls", "from http://a:b@one/ to http://c@two/?sid=x",
                   "from http://one/ to http://two/?sid=[2d711642]"},
        // A text redacted once (a message naming its URL) keeps its tags when
        // the error box redacts it again.
        RedactCase{"TagsStayAsTheyAre", "https://h/x?sid=" + kTag + "&game=g: sid=[hidden]",
                   "https://h/x?sid=" + kTag + "&game=g: sid=[hidden]"},
        RedactCase{"NextUrlRightAfterAnAuthority", "see http://a://u:p@h/ now",
                   "see http://a://h/ now"},
        // curl reads a host after three slashes as well.
        RedactCase{"ThreeSlashes", "to http:///u:p@h/x.", "to http:///h/x."}),
    [](const auto& test_case) { return test_case.param.name; });

// What one failed query writes on standard error.
struct Outcome {
  std::string stderr_text;
  std::string escaped;  // the escaped error's message, empty when none escaped
  std::u16string result;
};

// Each case runs one session id query in a fresh current folder through a
// real client with short time limits.
class QueryFailureLineTest : public ::testing::Test {
 protected:
  Outcome fetch(const std::string& url, std::string_view scratch = kSessionIdScratch) {
    Outcome outcome;
    ::testing::internal::CaptureStderr();
    try {
      outcome.result = fetch_.fetch(from_utf8(url), scratch);
    } catch (const std::exception& error) {
      outcome.escaped = error.what();
    }
    outcome.stderr_text = ::testing::internal::GetCapturedStderr();
    return outcome;
  }

  TempDir dir_;
  CurrentDir cwd_{dir_.path()};
  HttpClient client_{HttpTimeouts{1000ms, 300ms}};
  FetchProcedure fetch_{client_};
};

std::uint16_t closed_port() {
  ScriptServer gone;
  return gone.port();
}

MATCHER_P2(IsOneLine, query, cause, "") {
  const std::string& text = arg;
  return text.starts_with("brindlow_update: " + std::string(query) + " failed: ") &&
         text.ends_with("\n") && text.find('\n') == text.size() - 1 &&
         text.find(cause) != std::string::npos;
}

TEST_F(QueryFailureLineTest, RefusedConnectionNamesUrlAndCause) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/get_sid.php?game=velmora&lang=ja";
  const Outcome outcome = fetch(url);
  EXPECT_EQ(outcome.result, kFailureAnswer);
  EXPECT_EQ(outcome.stderr_text,
            "brindlow_update: session id query failed: " + url + ": connection refused\n");
}

TEST_F(QueryFailureLineTest, SilentServerTimesOut) {
  ScriptServer server;
  server.reply(Reply().stall_for(5000ms));
  const Outcome outcome = fetch(server.url("/get_sid.php"));
  EXPECT_EQ(outcome.result, kFailureAnswer);
  EXPECT_THAT(outcome.stderr_text, IsOneLine("session id query", "timed out: no data for 300 ms"));
}

TEST_F(QueryFailureLineTest, CertificateFaultsAreToldApart) {
  const ScopedCertFile trust(test_certs().ca_file);
  struct Case {
    ServerCert cert;
    std::string cause;
  };
  for (const Case& c :
       {Case{ServerCert::kUntrusted,
             "certificate not trusted: unable to get local issuer certificate"},
        Case{ServerCert::kWrongHost, "wrong host: the certificate does not name localhost"}}) {
    ScriptServer server(c.cert);
    const Outcome outcome = fetch(server.url("/get_select_games.php"), kGameListScratch);
    EXPECT_EQ(outcome.result, kFailureAnswer);
    EXPECT_THAT(outcome.stderr_text, IsOneLine("game list query", c.cause));
  }
}

TEST_F(QueryFailureLineTest, ErrorStatusAndAnswersThatMeanFailure) {
  struct Case {
    std::vector<std::string> replies;
    std::string cause;
  };
  for (const Case& c :
       {Case{{http_head_response(500)}, ": HTTP status 500\n"},
        Case{{http_head_response(200), http_response(200, "")}, ": the answer is empty\n"},
        Case{{http_head_response(200, "False"), http_response(200, "False")},
             ": the server answered \"False\"\n"}}) {
    ScriptServer server;
    for (const std::string& reply : c.replies) server.reply(reply);
    const Outcome outcome = fetch(server.url("/download_update/get_sslurl.php"), kBaseUrlScratch);
    EXPECT_EQ(outcome.result, kFailureAnswer);
    EXPECT_THAT(outcome.stderr_text, IsOneLine("base URL query", c.cause));
  }
}

TEST_F(QueryFailureLineTest, UndecodableAnswerEscapesNamingUrlAndKeptFile) {
  ScriptServer server;
  const std::string body =
      "\xEF\xBB\xBF"
      "ab\xC3\x28";
  server.reply(http_head_response(200, body));
  server.reply(http_response(200, body));
  const std::string url = server.url("/get_necessary_files.php?sid=s3cr3t&game=velmora");
  const Outcome outcome = fetch(url, kFileGroupsScratch);
  EXPECT_THAT(
      outcome.stderr_text,
      IsOneLine("file groups query", ": answer not decodable: the answer is not valid UTF-8"));
  EXPECT_THAT(outcome.stderr_text, Not(HasSubstr("s3cr3t")));
  const std::string kept =
      "(the answer is kept in \"necessary.txt\" in " + dir_.path().string() + ")";
  EXPECT_THAT(outcome.escaped,
              AllOf(HasSubstr("/get_necessary_files.php?sid=["), HasSubstr("not valid UTF-8"),
                    HasSubstr(kept), Not(HasSubstr("s3cr3t"))));
  EXPECT_EQ(redact_secrets(outcome.escaped), outcome.escaped);
}

TEST_F(QueryFailureLineTest, EscapedRetryFailureLeavesALine) {
  // A 302 whose target cannot be reached: the retry's failure escapes.
  ScriptServer server;
  const std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/moved";
  server.reply(http_head_response(302, "", {"Location: " + target}));
  const Outcome outcome = fetch(server.url("/get_sid.php"));
  EXPECT_THAT(outcome.escaped, HasSubstr("cannot connect"));
  EXPECT_THAT(outcome.stderr_text, IsOneLine("session id query", ": connection refused\n"));
}

TEST_F(QueryFailureLineTest, UrlLosesSessionIdAndPassword) {
  const std::string url = "http://user:pa55@127.0.0.1:" + std::to_string(closed_port()) +
                          "/get_select_games.php?sid=0123456789abcdef0123456789abcdef";
  const Outcome outcome = fetch(url, kGameListScratch);
  EXPECT_THAT(outcome.stderr_text,
              AllOf(Not(HasSubstr("pa55")), Not(HasSubstr("user")),
                    Not(HasSubstr("0123456789abcdef")), HasSubstr("sid=" + kTag)));
}

TEST(GameListFailureLineTest, UndecodableGameListEscapesWithALine) {
  TempDir dir;
  CurrentDir cwd(dir.path());
  ScriptServer server;
  server.reply(http_head_response(200, "a,Name|b"));
  server.reply(http_response(200, "a,Name|b"));
  HttpClient client{HttpTimeouts{1000ms, 1000ms}};
  SessionValues values;
  values.base_url = from_utf8(server.url(""));
  values.session_id = u"0123456789abcdef0123456789abcdef";
  FetchProcedure fetch(client);
  ServerQueries queries(values, fetch, u"unused");
  ::testing::internal::CaptureStderr();
  std::string escaped;
  try {
    queries.query_game_list();
  } catch (const std::out_of_range& error) {
    escaped = error.what();
  }
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(line, IsOneLine("game list query",
                              ": game list not decodable: entry 2 of 2 has no display name\n"));
  EXPECT_THAT(escaped, AllOf(HasSubstr("/get_select_games.php?sid=" + kTag),
                             HasSubstr("entry 2 of 2 has no display name")));
  // The error box redacts what it shows once more; the tag stays the one of
  // the diagnostic line and the server's log.
  EXPECT_THAT(redact_secrets(escaped), HasSubstr("/get_select_games.php?sid=" + kTag));
}

}  // namespace
}  // namespace updater
