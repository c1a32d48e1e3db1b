#include "protocol/server/server_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/fetch.h"
#include "protocol/server/query_diagnostics.h"
#include "protocol/server/session_values.h"
#include "tests/support/ascii_text.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::CurrentDir;
using ::testing::ElementsAre;
using testing::ScriptServer;
using testing::TempDir;
using testing::u16;

// The four queries over the real fetch and client against a scripted
// loopback server, in a scratch folder of their own.
class ServerQueriesTest : public ::testing::Test {
 protected:
  ServerQueriesTest() {
    values_.language_code = u"ja";
    values_.base_url = u16(server_.url("/base"));
    values_.session_id = u"S1";
    values_.selected_game = u"g1";
  }

  // One query's HEAD and GET, both answered 200 with `body`.
  void answer(std::string_view body) {
    server_.reply(testing::http_head_response(200, body));
    server_.reply(testing::http_response(200, body));
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests())
      out.push_back(request.method() + " " + request.target());
    return out;
  }

  TempDir scratch_dir_;
  CurrentDir in_scratch_{scratch_dir_.path()};
  ScriptServer server_;
  SessionValues values_;
  HttpClient client_{HttpTimeouts{2000ms, 2000ms}};
  FetchProcedure fetch_{client_};
  ServerQueries queries_{values_, fetch_, u16("127.0.0.1:" + std::to_string(server_.port()))};
};

TEST_F(ServerQueriesTest, EachQueryAsksForItsUrl) {
  values_.base_url.clear();
  values_.session_id.clear();
  answer(server_.url("/base"));
  answer("S1");
  answer("g1,A");
  answer("none");
  EXPECT_EQ(queries_.query_base_url(), u16(server_.url("/base")));
  EXPECT_EQ(queries_.query_session_id(), u"S1");
  EXPECT_EQ(queries_.query_game_list().text, u"g1,A");
  EXPECT_EQ(queries_.query_file_groups(), u"none");

  EXPECT_THAT(
      targets(),
      ElementsAre("HEAD /download_update/get_sslurl.php", "GET /download_update/get_sslurl.php",
                  "HEAD /base/get_sid.php?game=velmora&lang=ja",
                  "GET /base/get_sid.php?game=velmora&lang=ja",
                  "HEAD /base/get_select_games.php?sid=S1", "GET /base/get_select_games.php?sid=S1",
                  "HEAD /base/get_necessary_files.php?sid=S1&game=g1",
                  "GET /base/get_necessary_files.php?sid=S1&game=g1"));
  const auto host = "127.0.0.1:" + std::to_string(server_.port());
  for (const auto& request : server_.requests()) EXPECT_EQ(request.header("Host"), host);
}

TEST_F(ServerQueriesTest, LoginAnswersAreKeptWheneverTheyHaveALine) {
  struct Case {
    const char* body;
    std::u16string result;
    std::u16string kept;  // base_url and session_id afterwards
  };
  const Case cases[] = {
      {"https://localhost:8443/base\r\n", u"https://localhost:8443/base",
       u"https://localhost:8443/base"},
      {"False", u"False", u"False"},  // stored too; the caller stops the run
      {"false", u"false", u"false"},
      {"\r\n", u"", u""},            // one empty line: an empty answer, no failure
      {"", u"False", u"unchanged"},  // no line at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    values_.base_url = u"unchanged";
    answer(c.body);
    EXPECT_EQ(queries_.query_base_url(), c.result);
    EXPECT_EQ(values_.base_url, c.kept);

    values_.base_url = u16(server_.url("/base"));
    values_.session_id = u"unchanged";
    answer(c.body);
    EXPECT_EQ(queries_.query_session_id(), c.result);
    EXPECT_EQ(values_.session_id, c.kept);
  }
  EXPECT_TRUE(values_.game_ids.empty());
}

struct GameListCase {
  const char* label;
  const char* body;
  std::vector<std::u16string> ids;
  std::vector<std::u16string> items;
};

void PrintTo(const GameListCase& c, std::ostream* os) { *os << c.label; }

class GameListTest : public ServerQueriesTest,
                     public ::testing::WithParamInterface<GameListCase> {};

TEST_P(GameListTest, DecodesIdsAndNames) {
  const GameListCase& c = GetParam();
  answer(c.body);

  const GameListAnswer result = queries_.query_game_list();

  EXPECT_NE(result.text, kFailureAnswer);
  ASSERT_TRUE(result.games.has_value());
  EXPECT_EQ(result.games->ids, c.ids);
  EXPECT_EQ(result.games->names, c.items);
  EXPECT_EQ(values_.game_ids, c.ids);
  EXPECT_FALSE(std::filesystem::exists("select.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GameListTest,
    ::testing::Values(
        GameListCase{"TwoGames",
                     "g1,First Game|g2,Second Game",
                     {u"g1", u"g2"},
                     {u"First\u3000Game", u"Second\u3000Game"}},
        // The blank after "|" turns into "#" before the split.
        GameListCase{"BlankAfterBar", "g1,A| g2,B", {u"g1", u"#g2"}, {u"A", u"B"}},
        GameListCase{"HashInName", "g1,A#B", {u"g1"}, {u"A\u3000B"}},
        GameListCase{"BlankInId", "my game,Name", {u"my#game"}, {u"Name"}},
        GameListCase{"ExtraFieldsIgnored", "g1,A,beta|g2,B,", {u"g1", u"g2"}, {u"A", u"B"}},
        // Lines are joined with nothing between them: no "|" means one entry.
        GameListCase{"OneEntryPerLine", "g1,A\r\ng2,B\r\n", {u"g1"}, {u"Ag2"}},
        GameListCase{"MultiLineWithBars", "g1,A|\r\ng2,B", {u"g1", u"g2"}, {u"A", u"B"}},
        // Line breaks only: no entry, yet the empty list and OK are shown.
        GameListCase{"LineBreaksOnly", "\r\n\r\n", {}, {}},
        GameListCase{"NonAsciiName",
                     "\xEF\xBB\xBFg1,\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E",
                     {u"g1"},
                     {u"\u65E5\u672C\u3000\u8A9E"}}),
    [](const ::testing::TestParamInfo<GameListCase>& param_info) {
      return std::string(param_info.param.label);
    });

TEST_F(ServerQueriesTest, AFalseGameListDecodesNothing) {
  answer("False");
  const GameListAnswer result = queries_.query_game_list();
  EXPECT_EQ(result.text, kFailureAnswer);
  EXPECT_FALSE(result.games.has_value());
  EXPECT_TRUE(values_.game_ids.empty());
}

TEST_F(ServerQueriesTest, AMalformedEntryStopsTheDecodingWhereItStands) {
  struct Case {
    const char* body;
    std::vector<std::u16string> ids;
    std::vector<std::u16string> items;
    std::u16string split_answer;
  };
  const Case cases[] = {
      {"g1,First Game|g2|g3,C",
       {u"g1", u"g2", u""},
       {u"First\u3000Game"},
       u"g1,First#Game|g2|g3,C"},
      {"g1,A|", {u"g1", u""}, {u"A"}, u"g1,A|"},
      {"|g1,A", {u"", u""}, {}, u"|g1,A"},
      {"g1,A||g2,B", {u"g1", u"", u""}, {u"A"}, u"g1,A||g2,B"},
      {"g1", {u"g1"}, {}, u"g1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    values_.game_ids.clear();
    answer(c.body);
    std::vector<std::u16string> names;
    std::u16string split_answer;
    try {
      queries_.query_game_list();
      ADD_FAILURE() << "a malformed entry was decoded";
    } catch (const GameListError& error) {
      EXPECT_EQ(error.decoded().ids, c.ids);
      names = error.decoded().names;
      split_answer = error.decoded().split_answer;
    }

    EXPECT_EQ(values_.game_ids, c.ids);
    EXPECT_EQ(names, c.items);
    EXPECT_EQ(split_answer, c.split_answer);
    // The answer's scratch file stays, and the connection is not closed.
    EXPECT_TRUE(std::filesystem::exists("select.txt"));
    EXPECT_FALSE(server_.wait_closed(server_.requests().back().connection, 100ms));
    client_.disconnect();
  }
}

TEST_F(ServerQueriesTest, APinnedListTurnsAnotherBaseHostIntoAFailure) {
  const std::u16string bootstrap = u16("127.0.0.1:" + std::to_string(server_.port()));
  ServerQueries pinned{values_, fetch_, bootstrap,
                       BaseUrlPolicy({"good.example", "localhost:8443"})};
  struct Case {
    const char* body;
    std::u16string result;
    std::u16string kept;
    bool reported;
  };
  const Case cases[] = {
      {"https://good.example/base", u"https://good.example/base", u"https://good.example/base",
       false},
      {"https://localhost:8443/base", u"https://localhost:8443/base",
       u"https://localhost:8443/base", false},
      {"False", u"False", u"False", true},  // the server's own failure, as without a list
      {"http://good.example/base", u"False", u"unchanged", true},
      {"https://good.example@evil.example/base", u"False", u"unchanged", true},
      {"https://localhost:9443/base", u"False", u"unchanged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    values_.base_url = u"unchanged";
    answer(c.body);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pinned.query_base_url(), c.result);
    const std::string diagnostic = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(values_.base_url, c.kept);
    if (c.reported) {
      EXPECT_NE(diagnostic.find("get_sslurl.php"), std::string::npos) << diagnostic;
      // The line leaves out what stands before an "@" in a URL.
      EXPECT_NE(diagnostic.find(redact_secrets(c.body)), std::string::npos) << diagnostic;
    } else {
      EXPECT_EQ(diagnostic, "");
    }
    // A refused answer's scratch file goes like any other.
    EXPECT_FALSE(std::filesystem::exists("sslurl.txt"));
  }
  EXPECT_EQ(server_.requests().size(), 2 * std::size(cases));
}

TEST_F(ServerQueriesTest, NecessaryFilesChangeNoSessionValue) {
  answer("a3.dat,b3.dat|a2.dat");
  values_.response_text = u"earlier answer";
  const SessionValues before = values_;
  EXPECT_EQ(queries_.query_file_groups(), u"a3.dat,b3.dat|a2.dat");
  // The answer is returned; the session stores it as the last answer.
  EXPECT_EQ(values_.response_text, before.response_text);
  EXPECT_EQ(values_.base_url, before.base_url);
  EXPECT_EQ(values_.session_id, before.session_id);
  EXPECT_TRUE(values_.game_ids.empty());
}

}  // namespace
}  // namespace updater
