#include "protocol/server/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/files/scratch_file.h"
#include "protocol/http/http_client.h"
#include "protocol/http/http_error.h"
#include "protocol/http/http_limits.h"
#include "protocol/server/session_values.h"
#include "protocol/text/answer_text.h"
#include "tests/support/file_permission_checks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::CurrentDir;
using ::testing::ElementsAre;
using testing::FilePermissionChecks;
using testing::http_head_response;
using testing::http_response;
using testing::RecordedRequest;
using testing::Reply;
using testing::ScopedEnv;
using testing::ScriptServer;
using testing::TempDir;

std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "HEAD /x" for each request, so a whole exchange reads as one list.
std::vector<std::string> request_lines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> lines;
  for (const auto& request : requests) {
    lines.push_back(request.method() + " " + request.target());
  }
  return lines;
}

// A port on loopback where nothing listens: a server's, after it went down.
std::uint16_t closed_port() {
  ScriptServer gone;
  return gone.port();
}

// Each fetch runs in a fresh folder made current, against a loopback server,
// with short time limits.
class FetchTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kScratch = kSessionIdScratch;

  std::u16string url(std::string_view path) const { return widen(server_.url(path)); }
  bool scratch_exists() const { return std::filesystem::exists(kScratch); }
  std::string scratch_contents() const { return slurp(kScratch); }

  // Scripts a good probe and a GET that answers `body`.
  void serve_answer(std::string_view body) {
    server_.reply(http_head_response(200, body));
    server_.reply(http_response(200, body));
  }

  TempDir dir_;
  CurrentDir cwd_{dir_.path()};
  ScriptServer server_;
  static constexpr std::chrono::milliseconds kReadLimit{1000};
  HttpClient client_{HttpTimeouts{1000ms, kReadLimit}};
  FetchProcedure fetch_{client_};
};

TEST_F(FetchTest, OneHeadAndOneGetOnOneConnectionThenDisconnects) {
  serve_answer("https://secure.example/update\r\n");

  EXPECT_EQ(fetch_.fetch(url("/download_update/get_sslurl.php"), kScratch),
            u"https://secure.example/update");
  EXPECT_EQ(fetch_.request_url(), url("/download_update/get_sslurl.php"));
  EXPECT_FALSE(scratch_exists());

  const auto requests = server_.requests();
  EXPECT_THAT(request_lines(requests), ElementsAre("HEAD /download_update/get_sslurl.php",
                                                   "GET /download_update/get_sslurl.php"));
  EXPECT_EQ(requests.at(0).connection, 0u);
  EXPECT_EQ(requests.at(1).connection, 0u);
  EXPECT_TRUE(server_.wait_closed(0)) << "the fetch did not disconnect";

  // The next fetch opens a connection of its own.
  serve_answer("S1");
  EXPECT_EQ(fetch_.fetch(url("/get_sid.php?game=velmora&lang=ja"), kScratch), u"S1");
  EXPECT_EQ(server_.connections(), 2u);
  EXPECT_EQ(server_.requests().at(2).connection, 1u);
  EXPECT_EQ(server_.requests().at(3).connection, 1u);
}

TEST_F(FetchTest, EmptyBodyIsFalseAndCleansUp) {
  serve_answer("");
  bool step_ran = false;
  EXPECT_EQ(fetch_.fetch(url("/get_sid.php"), kScratch, [&](const auto&) { step_ran = true; }),
            kFailureAnswer);
  EXPECT_FALSE(step_ran);
  EXPECT_FALSE(scratch_exists());
  EXPECT_TRUE(server_.wait_closed(0));
}

TEST_F(FetchTest, LineBreaksAloneGiveTheEmptyAnswer) {
  serve_answer("\r\n");
  std::vector<std::u16string> step_answers;
  EXPECT_EQ(fetch_.fetch(url("/get_sid.php"), kScratch,
                         [&](const std::u16string& answer) { step_answers.push_back(answer); }),
            u"");
  EXPECT_THAT(step_answers, ElementsAre(u""));
  EXPECT_FALSE(scratch_exists());
}

TEST_F(FetchTest, StaleScratchFileIsReplaced) {
  dir_.write_file(kScratch, "an old answer, longer than the new one\r\n");
  serve_answer(
      "\xEF\xBB\xBF"
      "new");
  EXPECT_EQ(fetch_.fetch(url("/get_sid.php"), kScratch), u"new");
  EXPECT_FALSE(scratch_exists());
}

TEST_F(FetchTest, AnswerStepRunsBeforeTheScratchFileGoes) {
  const std::string answer_bytes = "g1,First Game|g2,Second Game";
  serve_answer(answer_bytes);
  std::u16string seen;
  bool file_there = false;
  const auto result = fetch_.fetch(url("/get_select_games.php?sid=S"), kGameListScratch,
                                   [&](const std::u16string& answer) {
                                     seen = answer;
                                     file_there = std::filesystem::exists(kGameListScratch);
                                     // Closed and whole before the step reads it.
                                     EXPECT_EQ(slurp(kGameListScratch), answer_bytes);
                                   });
  EXPECT_EQ(result, u"g1,First Game|g2,Second Game");
  EXPECT_EQ(seen, result);
  EXPECT_TRUE(file_there);
  EXPECT_FALSE(std::filesystem::exists(kGameListScratch));
}

TEST_F(FetchTest, FailingAnswerStepLeavesFileAndConnection) {
  serve_answer("g1");
  EXPECT_THROW(fetch_.fetch(url("/get_select_games.php?sid=S"), kGameListScratch,
                            [&](const std::u16string&) {
                              throw std::out_of_range("list index out of bounds (1)");
                            }),
               std::out_of_range);
  EXPECT_EQ(slurp(kGameListScratch), "g1");
  EXPECT_FALSE(server_.wait_closed(0, 300ms)) << "an escaping error must not disconnect";
}

TEST_F(FetchTest, UndecodableAnswerEscapesAndLeavesTheFile) {
  const std::string body =
      "\xEF\xBB\xBF"
      "ab\xC3\x28";
  serve_answer(body);
  EXPECT_THROW(fetch_.fetch(url("/get_sid.php"), kScratch), AnswerDecodeError);
  EXPECT_EQ(scratch_contents(), body);
  EXPECT_FALSE(server_.wait_closed(0, 300ms)) << "an escaping error must not disconnect";
}

TEST_F(FetchTest, FailedProbeIsFalseWithoutScratchFile) {
  struct ProbeCase {
    const char* name;
    int status;
  };
  for (const ProbeCase& c : {ProbeCase{"not found", 404}, ProbeCase{"server error", 500},
                             ProbeCase{"not modified", 304}}) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    server.reply(http_head_response(c.status));
    EXPECT_EQ(fetch_.fetch(widen(server.url("/get_sid.php")), kScratch), kFailureAnswer);
    EXPECT_FALSE(scratch_exists());
    EXPECT_THAT(request_lines(server.requests()), ElementsAre("HEAD /get_sid.php"));
    EXPECT_TRUE(server.wait_closed(0));
  }
}

TEST_F(FetchTest, UnreachableServerIsFalse) {
  EXPECT_EQ(
      fetch_.fetch(widen("http://127.0.0.1:" + std::to_string(closed_port()) + "/x"), kScratch),
      kFailureAnswer);
  EXPECT_FALSE(scratch_exists());
}

TEST_F(FetchTest, FollowedRedirectNeedsNoRetry) {
  server_.reply(http_head_response(302, "", {"Location: /moved/get_sid.php"}));
  server_.reply(http_head_response(200, "S9"));
  server_.reply(http_response(302, "", {"Location: /moved/get_sid.php"}));
  server_.reply(http_response(200, "S9"));
  EXPECT_EQ(fetch_.fetch(url("/get_sid.php"), kScratch), u"S9");
  EXPECT_THAT(request_lines(server_.requests()),
              ElementsAre("HEAD /get_sid.php", "HEAD /moved/get_sid.php", "GET /get_sid.php",
                          "GET /moved/get_sid.php"));
}

TEST_F(FetchTest, RedirectToUnreachableTargetRetriesItAndEscapes) {
  // A good fetch first, so that a probe that looked good before must fail.
  serve_answer("S1");
  ASSERT_EQ(fetch_.fetch(url("/get_sslurl.php"), kScratch), u"S1");

  const std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/sid";
  server_.reply(http_head_response(302, "", {"Location: " + target}));
  try {
    fetch_.fetch(url("/get_sid.php"), kScratch);
    ADD_FAILURE() << "the retry's failure did not escape";
  } catch (const HttpError& error) {
    // The retry asked for the target again, and nothing answered it.
    EXPECT_EQ(error.kind(), HttpFailure::kConnectionRefused);
    EXPECT_EQ(error.reply().final_url, widen(target));
    EXPECT_EQ(error.reply().status, std::nullopt);
  }
  EXPECT_EQ(fetch_.request_url(), url("/get_sid.php"));
  EXPECT_FALSE(scratch_exists());
  EXPECT_THAT(request_lines(server_.requests()),
              ElementsAre("HEAD /get_sslurl.php", "GET /get_sslurl.php", "HEAD /get_sid.php"));
}

TEST_F(FetchTest, RedirectWithoutLocationRetriesTheDirectory) {
  const std::string no_location = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n";
  server_.reply(no_location);              // the probe fails on it
  server_.reply(http_head_response(200));  // the retry of the directory
  server_.reply(no_location);              // the GET fails on it
  EXPECT_THROW(
      {
        try {
          fetch_.fetch(url("/base/get_sid.php?game=velmora&lang=ja"), kScratch);
        } catch (const HttpStatusError& error) {
          EXPECT_EQ(error.status_code(), 302);
          throw;
        }
      },
      HttpStatusError);
  EXPECT_THAT(request_lines(server_.requests()),
              ElementsAre("HEAD /base/get_sid.php?game=velmora&lang=ja", "HEAD /base/",
                          "GET /base/get_sid.php?game=velmora&lang=ja"));
  EXPECT_EQ(server_.requests().at(1).header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
  ASSERT_TRUE(scratch_exists());
  EXPECT_EQ(scratch_contents(), "");
}

TEST_F(FetchTest, RedirectWithoutLocationAfterAHopRetriesThatHopsDirectory) {
  const std::string no_location = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n";
  server_.reply(http_head_response(301, "", {"Location: /other/sid.php"}));
  server_.reply(no_location);
  server_.reply(http_head_response(200));
  server_.reply(http_response(301, "", {"Location: /other/sid.php"}));
  server_.reply(no_location);
  EXPECT_THROW(fetch_.fetch(url("/base/get_sid.php"), kScratch), HttpStatusError);
  EXPECT_THAT(request_lines(server_.requests()),
              ElementsAre("HEAD /base/get_sid.php", "HEAD /other/sid.php", "HEAD /other/",
                          "GET /base/get_sid.php", "GET /other/sid.php"));
  EXPECT_EQ(scratch_contents(), "");
}

TEST_F(FetchTest, ARedirectTheClientRefusesIsRetriedAsItsLocationAndEscapes) {
  // The retry asks for the Location itself, which fails at once: the original
  // URL is not asked again, however the server would answer it.
  const std::string locations[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x",
      "http://[::1",
  };
  for (const std::string& location : locations) {
    SCOPED_TRACE(location);
    ScriptServer server;
    server.reply(http_head_response(302, "", {"Location: " + location}));
    server.reply(http_head_response(200, "S"));
    server.reply(http_response(200, "S"));
    EXPECT_THROW(fetch_.fetch(widen(server.url("/get_sid.php")), kScratch), HttpError);
    EXPECT_THAT(request_lines(server.requests()), ElementsAre("HEAD /get_sid.php"));
    EXPECT_FALSE(scratch_exists());
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FetchTest, UnreachableRedirectTargetIsAskedForAgain) {
  // The probe's redirect target stays silent past the read limit, so the 302
  // stands; the retry asks for the same target as the hop that failed.
  struct Case {
    const char* name;
    std::string location;  // "{}" stands for "http://127.0.0.1:<port>"
    const char* target;
  };
  const Case cases[] = {
      {"relative", "next.php", "/dir/next.php"},
      {"absolute", "{}/other/next.php", "/other/next.php"},
      // Shift-JIS bytes, not UTF-8: the retry must not ask for U+FFFD instead.
      {"absolute, not UTF-8", "{}/\x82\xA0.php", "/%82%A0.php"},
      {"relative, not UTF-8", "\x82\xA0.php", "/dir/%82%A0.php"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    std::string location = c.location;
    if (location.starts_with("{}")) {
      location.replace(0, 2, "http://127.0.0.1:" + std::to_string(server.port()));
    }
    server.reply(http_head_response(302, "", {"Location: " + location}));
    server.reply(Reply().stall_for(kReadLimit + 500ms));
    server.reply(http_head_response(200, "N"));
    server.reply(http_response(200, "N"));
    EXPECT_EQ(fetch_.fetch(widen(server.url("/dir/first.php")), kScratch), u"N");
    EXPECT_THAT(request_lines(server.requests()),
                ElementsAre("HEAD /dir/first.php", std::string("HEAD ") + c.target,
                            std::string("HEAD ") + c.target, "GET /dir/first.php"));
  }
}

TEST_F(FetchTest, FifteenRedirectsInARowGiveFalseAndDeleteTheScratchFile) {
  // The probe ends at the 15th redirect without an error and counts as good;
  // the GET ends the same way with nothing written, so the answer is empty.
  for (const bool head : {true, false}) {
    for (int hop = 0; hop < 15; ++hop) {
      const std::vector<std::string> location{"Location: /hop" + std::to_string(hop + 1)};
      server_.reply(head ? http_head_response(302, "moved", location)
                         : http_response(302, "moved", location));
    }
  }
  bool step_ran = false;
  EXPECT_EQ(fetch_.fetch(url("/hop0"), kScratch, [&](const auto&) { step_ran = true; }),
            kFailureAnswer);
  EXPECT_FALSE(step_ran);
  EXPECT_FALSE(scratch_exists());
  EXPECT_EQ(server_.requests().size(), 30u);
  EXPECT_EQ(server_.requests().at(15).method() + " " + server_.requests().at(15).target(),
            "GET /hop0");
  EXPECT_TRUE(server_.wait_closed(0));
}

TEST_F(FetchTest, TheLastStatusSeenIsKeptAcrossFetches) {
  // A probe that cannot connect reads the status that the fetch saw last:
  // after a 200 it is "False" with no retry; after a GET that ended on its
  // 15th redirect the 302 still stands, and the probe is retried.
  const std::u16string nowhere =
      widen("http://127.0.0.1:" + std::to_string(closed_port()) + "/get_sid.php");
  EXPECT_EQ(fetch_.fetch(nowhere, kScratch), kFailureAnswer);  // -1 before any status
  serve_answer("S1");
  ASSERT_EQ(fetch_.fetch(url("/get_sid.php"), kScratch), u"S1");
  EXPECT_EQ(fetch_.fetch(nowhere, kScratch), kFailureAnswer);

  server_.reply(http_head_response(200, "S2"));
  for (int hop = 0; hop < 15; ++hop) {
    server_.reply(http_response(302, "", {"Location: /hop" + std::to_string(hop + 1)}));
  }
  ASSERT_EQ(fetch_.fetch(url("/hop0"), kScratch), kFailureAnswer);
  try {
    fetch_.fetch(nowhere, kScratch);
    ADD_FAILURE() << "the retry's failure did not escape";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpFailure::kConnectionRefused);
    EXPECT_EQ(error.reply().final_url, nowhere);
  }
  EXPECT_EQ(server_.requests().size(), 18u);
}

TEST_F(FetchTest, ErrorStatusOnGetEscapesAndLeavesEmptyScratchFile) {
  dir_.write_file(kScratch, "stale");
  server_.reply(http_head_response(200, "S"));
  server_.reply(http_response(500, "internal failure text"));
  EXPECT_THROW(fetch_.fetch(url("/get_sid.php"), kScratch), HttpStatusError);
  ASSERT_TRUE(scratch_exists());
  EXPECT_EQ(scratch_contents(), "");
  EXPECT_FALSE(server_.wait_closed(0, 300ms)) << "an escaping error must not disconnect";
}

TEST_F(FetchTest, AGetWhoseConnectionEndsBeforeAStatusLineIsSentOnceAndEscapes) {
  server_.reply(http_head_response(200, "S1"));
  server_.reply(Reply().then_close());
  server_.reply(http_response(200, "S2"));
  EXPECT_THROW(fetch_.fetch(url("/get_sid.php"), kScratch), HttpError);
  EXPECT_THAT(request_lines(server_.requests()),
              ElementsAre("HEAD /get_sid.php", "GET /get_sid.php"));
  ASSERT_TRUE(scratch_exists());
  EXPECT_EQ(scratch_contents(), "");
}

TEST_F(FetchTest, AnAnswerLargerThanTheLimitEscapesAndLeavesAnEmptyScratchFile) {
  const std::string body(kAnswerLimitBytes + 1, 'x');
  server_.reply(http_head_response(200, body));
  server_.reply(http_response(200, body));
  try {
    fetch_.fetch(url("/get_sid.php"), kScratch);
    ADD_FAILURE() << "an answer over the limit was taken";
  } catch (const HttpError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("answer larger than 16 MiB"));
  }
  ASSERT_TRUE(scratch_exists());
  EXPECT_EQ(std::filesystem::file_size(kScratch), 0u);
}

TEST_F(FetchTest, ScratchFileThatCannotBeCreatedEscapesBeforeTheGet) {
  namespace fs = std::filesystem;
  // A folder, or a link planted to make the answer overwrite another file.
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    TempDir folder;
    CurrentDir in_folder(folder.path());
    ScriptServer server;
    folder.write_file("victim.txt", "precious");
    if (link) {
      std::error_code refused;
      fs::create_symlink("victim.txt", kScratch, refused);
      if (refused) {
        GTEST_SKIP() << "no symbolic link can be made here to plant (" << refused.message()
                     << "); the folder case ran";
      }
    } else {
      fs::create_directory(kScratch);
    }
    server.reply(http_head_response(200, "S"));
    server.reply(http_response(200, "S"));
    EXPECT_THROW(fetch_.fetch(widen(server.url("/get_sid.php")), kScratch), ScratchFileError);
    EXPECT_EQ(fs::is_symlink(kScratch), link);
    EXPECT_EQ(fs::is_directory(fs::symlink_status(kScratch)), !link);
    EXPECT_EQ(slurp("victim.txt"), "precious");
    EXPECT_THAT(request_lines(server.requests()), ElementsAre("HEAD /get_sid.php"));
  }
}

// A game installed where the player may not write: every query makes its
// scratch file in the player's private folder instead, and the fetch
// behaves as it does in a writable folder.
TEST_F(FetchTest, AFolderThePlayerCannotWriteSendsTheScratchFileToThePrivateFolder) {
  namespace fs = std::filesystem;
  if (!FilePermissionChecks::available()) {
    GTEST_SKIP() << "Wine makes no access checks as root (PrivateFolderWin32Test covers Windows)";
  }
  TempDir runtime;
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  const fs::path scratch = runtime.path() / "brindlow_update" / kScratch;
  fs::permissions(dir_.path(), fs::perms(0555));
  FilePermissionChecks as_a_player;

  serve_answer("S1\r\n");
  EXPECT_EQ(fetch_.fetch(url("/get_sid.php"), kScratch,
                         [&](const std::u16string&) { EXPECT_EQ(slurp(scratch), "S1\r\n"); }),
            u"S1");
  EXPECT_FALSE(fs::exists(scratch));

  // What is left behind stays there, and the error names where.
  const std::string body =
      "\xEF\xBB\xBF"
      "ab\xC3\x28";
  serve_answer(body);
  try {
    fetch_.fetch(url("/get_sid.php"), kScratch);
    ADD_FAILURE() << "an undecodable answer passed";
  } catch (const AnswerDecodeError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("(the answer is kept in \"sid.txt\" in " +
                                                   scratch.parent_path().string() + ")"));
  }
  EXPECT_EQ(slurp(scratch), body);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  fs::permissions(dir_.path(), fs::perms::owner_all);
}

}  // namespace
}  // namespace updater
