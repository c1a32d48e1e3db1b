/*
 * Tests VersionCheck, which asks for an answer once, compares it with the files in the current
 * directory, sets and announces one status message and, in one case, hands the download page to a
 * browser. The fixture builds each check over its SessionValues, a RecordingView and a
 * RecordingBrowser, with a query callable that counts its calls and returns a given answer. The
 * parameterized cases create files and folders in a temporary game folder, make it current, run
 * one check and compare the status, the announcements and the opened pages. The other tests cover
 * which directory is searched, a repeated check, language, URL escaping, a failed hand-off and a
 * throwing query.
 */
#include "session/version_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/server/session_values.h"
#include "session/browser.h"
#include "session/messages.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using testing::CurrentDir;
using testing::RecordingView;
using testing::TempDir;

// Records every page handed over, with the status text at that moment.
class RecordingBrowser : public Browser {
 public:
  // Keeps a reference to the view, so the view must outlive the browser; the fixture declares
  // view_ before browser_, so the view is built first.
  explicit RecordingBrowser(const RecordingView& view) : view_(view) {}
  // Copies the view's status at the moment of the hand-off, which lets a test prove the status was
  // set before the browser opened. Returns opens, so a test can make the hand-off fail.
  bool open_url(const BrowserAddress& address) override {
    urls.push_back(address.text());
    status_when_opened.push_back(view_.status);
    return opens;
  }

  // Set to false to act as a browser that could not be opened.
  bool opens = true;
  std::vector<std::u16string> urls;
  std::vector<std::u16string> status_when_opened;

 private:
  const RecordingView& view_;
};

// The expected result of a case: the status message, and whether exactly one page was opened.
struct Outcome {
  Message message;
  bool page_opened;
};

constexpr Outcome kAccessFailed{Message::kAccessFailed, false};
constexpr Outcome kNoUpdate{Message::kNoUpdate, false};
constexpr Outcome kMissingFiles{Message::kMissingFiles, false};
constexpr Outcome kLatest{Message::kUpToDate, false};
// Only kDownload opens a page; every other outcome opens none.
constexpr Outcome kDownload{Message::kUpdateAvailable, true};

// One row of the table: the label, the server's answer, what exists in the game folder, and the
// expected outcome.
struct CheckCase {
  const char* label;
  std::u16string answer;
  std::vector<const char*> files;        // created as files in the game folder
  std::vector<const char*> directories;  // created as folders in the game folder
  Outcome outcome;
};

// Lets googletest print a failing case by its label instead of its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class VersionCheckTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  // The status starts as the checking message and response_text holds an older answer, so the
  // tests can tell whether the check changed either.
  VersionCheckTest() {
    values_.language_code = u"ja";
    values_.base_url = u"https://127.0.0.1:8443/base";
    values_.session_id = u"S-123";
    values_.selected_game = u"g1";
    values_.response_text = u"earlier answer";
    view_.status = message_text(Message::kChecking, u"ja");
  }

  // The query lambda copies answer and counts each call in queries_, so a test can prove the
  // server was asked exactly once.
  VersionCheck make_check(std::u16string answer) {
    return VersionCheck(
        values_, view_,
        [this, answer] {
          ++queries_;
          return answer;
        },
        browser_);
  }

  SessionValues values_;
  RecordingView view_;
  RecordingBrowser browser_{view_};
  int queries_ = 0;
};

TEST_P(VersionCheckTest, ShowsTheOutcomeOfTheFirstCompleteGroup) {
  const CheckCase& c = GetParam();
  TempDir game;
  for (const char* file : c.files) game.write_file(file, "data");
  for (const char* dir : c.directories) std::filesystem::create_directories(game.path() / dir);
  // The check looks names up in the current directory, so the temporary game folder is made
  // current for the test.
  CurrentDir in_game(game.path());

  // The answer goes back to the controller, which keeps it as the last one.
  EXPECT_EQ(make_check(c.answer).check_installed_version(), c.answer);

  // The check asks exactly once, and it leaves values_.response_text as it was.
  EXPECT_EQ(queries_, 1);
  EXPECT_EQ(values_.response_text, u"earlier answer");
  EXPECT_EQ(view_.status, message_text(c.outcome.message, u"ja"));
  // The outcome is announced once, when it is in place.
  EXPECT_EQ(view_.announced, std::vector<std::u16string>{view_.status});
  if (c.outcome.page_opened) {
    ASSERT_EQ(browser_.urls.size(), 1u);
    // The page is the base URL with download.php and the session id as sid.
    EXPECT_EQ(browser_.urls[0], u"https://127.0.0.1:8443/base/download.php?sid=S-123");
    // The status was already the update message when the browser got the page.
    EXPECT_EQ(browser_.status_when_opened[0], message_text(Message::kUpdateAvailable, u"ja"));
  } else {
    EXPECT_TRUE(browser_.urls.empty());
  }
}

// The cases expect the answer to be '|'-separated groups of comma- or blank-separated names,
// newest first, of which the first group whose names all exist as files decides: group 0 gives up
// to date, a later group the download page, and no such group missing files. Only the exact texts
// False and none are fixed answers. Worked example: with a3.dat,b3.dat|a2.dat,b2.dat|a1.dat and
// the files a2.dat and b2.dat, group 0 lacks a3.dat and group 1 is complete, so the outcome is
// kDownload.
INSTANTIATE_TEST_SUITE_P(
    Answers, VersionCheckTest,
    ::testing::Values(
        // The two fixed answers, and texts that only look like them.
        CheckCase{"False", u"False", {"False"}, {}, kAccessFailed},
        CheckCase{"none", u"none", {"none"}, {}, kNoUpdate},
        CheckCase{"lower-case false is a file name", u"false", {}, {}, kMissingFiles},
        CheckCase{"none with a trailing blank, file present", u"none ", {"none"}, {}, kLatest},
        CheckCase{"none with a trailing blank, file missing", u"none ", {}, {}, kMissingFiles},
        CheckCase{"none with a leading blank", u" none", {"none"}, {}, kLatest},
        CheckCase{"None, file present", u"None", {"None"}, {}, kLatest},
        CheckCase{"None, file missing", u"None", {}, {}, kMissingFiles},
        // No groups at all.
        CheckCase{"empty answer", u"", {}, {}, kMissingFiles},
        CheckCase{"blanks only", u"  \t ", {}, {}, kMissingFiles},
        // One group.
        CheckCase{"one group, all present", u"a.exe,b.dat", {"a.exe", "b.dat"}, {}, kLatest},
        CheckCase{"one group, second missing", u"a.exe,b.dat", {"a.exe"}, {}, kMissingFiles},
        CheckCase{"one group, first missing", u"a.exe,b.dat", {"b.dat"}, {}, kMissingFiles},
        CheckCase{"name in a subfolder", u"data/a.dat", {"data/a.dat"}, {}, kLatest},
        // Several groups: the first complete one decides.
        CheckCase{
            "older group complete", u"a.exe,c.dat|a.exe,b.dat", {"a.exe", "b.dat"}, {}, kDownload},
        CheckCase{"groups 0 and 1 complete", u"a.exe|b.exe", {"a.exe", "b.exe"}, {}, kLatest},
        CheckCase{"worked example, version 2",
                  u"a3.dat,b3.dat|a2.dat,b2.dat|a1.dat",
                  {"a2.dat", "b2.dat"},
                  {},
                  kDownload},
        CheckCase{"worked example, newest",
                  u"a3.dat,b3.dat|a2.dat,b2.dat|a1.dat",
                  {"a3.dat", "b3.dat"},
                  {},
                  kLatest},
        CheckCase{"worked example, oldest",
                  u"a3.dat,b3.dat|a2.dat,b2.dat|a1.dat",
                  {"a1.dat", "b2.dat"},
                  {},
                  kDownload},
        CheckCase{"worked example, nothing",
                  u"a3.dat,b3.dat|a2.dat,b2.dat|a1.dat",
                  {"a2.dat"},
                  {},
                  kMissingFiles},
        // Empty groups have nothing missing.
        CheckCase{"trailing |, files present", u"x,y|", {"x", "y"}, {}, kLatest},
        CheckCase{"trailing |, file missing", u"x,y|", {"x"}, {}, kDownload},
        CheckCase{"trailing | and a blank", u"x,y| ", {"x"}, {}, kMissingFiles},
        CheckCase{"leading |", u"|x,y", {}, {}, kLatest},
        CheckCase{"empty group inside", u"x||y", {"y"}, {}, kDownload},
        // Empty names are never present.
        CheckCase{"empty name inside", u"a.exe,,b.dat", {"a.exe", "b.dat"}, {}, kMissingFiles},
        CheckCase{"empty name last", u"a.exe,", {"a.exe"}, {}, kMissingFiles},
        CheckCase{"empty name first", u",a.exe", {"a.exe"}, {}, kMissingFiles},
        // A blank splits a name into two.
        CheckCase{
            "blank in a name, both parts present", u"my game.exe", {"my", "game.exe"}, {}, kLatest},
        CheckCase{"blank in a name, whole name present",
                  u"my game.exe",
                  {"my game.exe"},
                  {},
                  kMissingFiles},
        // A folder is no file.
        CheckCase{"folder bears the name", u"a.exe", {}, {"a.exe"}, kMissingFiles},
        CheckCase{"folder in group 0, files of group 1",
                  u"a.exe|b.exe",
                  {"b.exe"},
                  {"a.exe"},
                  kDownload}),
    [](const ::testing::TestParamInfo<CheckCase>& param_info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_': "one group, all present" gives one_group__all_present.
      std::string name = param_info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(VersionCheckTest, NamesAreResolvedAgainstTheCurrentDirectory) {
  TempDir game;
  game.write_file("a.exe");
  TempDir elsewhere;
  {
    // From another current folder the same answer finds nothing, although a.exe exists in the game
    // folder.
    CurrentDir away(elsewhere.path());
    make_check(u"a.exe").check_installed_version();
    EXPECT_EQ(view_.status, message_text(Message::kMissingFiles, u"ja"));
  }
  CurrentDir in_game(game.path());
  make_check(u"a.exe").check_installed_version();
  EXPECT_EQ(view_.status, message_text(Message::kUpToDate, u"ja"));
}

// A check lists a folder once; a second check of the same object must list
// it again and see the files that came in between.
TEST_F(VersionCheckTest, ASecondCheckSeesTheFolderAnew) {
  TempDir game;
  game.write_file("data/old.pak");
  CurrentDir in_game(game.path());
  // Worked example: the first check finds only data/old.pak, which matches group 1 ignoring case,
  // so an update is offered. After Game.exe and data/New.pak appear, the same object must list the
  // folder again to find group 0 complete.
  VersionCheck check = make_check(u"GAME.EXE,data/NEW.PAK|data/OLD.PAK");
  check.check_installed_version();
  EXPECT_EQ(view_.status, message_text(Message::kUpdateAvailable, u"ja"));
  game.write_file("Game.exe");
  game.write_file("data/New.pak");
  check.check_installed_version();
  EXPECT_EQ(view_.status, message_text(Message::kUpToDate, u"ja"));
}

TEST_F(VersionCheckTest, MessagesFollowTheLanguage) {
  TempDir game;
  game.write_file("b.exe");
  CurrentDir in_game(game.path());
  // With English chosen, the message comes from the English texts, and the page still opens once.
  values_.language_code = u"en";
  make_check(u"a.exe|b.exe").check_installed_version();
  EXPECT_EQ(view_.status, message_text(Message::kUpdateAvailable, u"en"));
  EXPECT_EQ(browser_.urls.size(), 1u);
}

TEST_F(VersionCheckTest, TheBrowserGetsOneWellFormedUrl) {
  TempDir game;
  game.write_file("b.exe");
  CurrentDir in_game(game.path());
  // Worked example of the escaping: the blank becomes %20, the quote %22, CR and LF %0D%0A, < %3C
  // and > %3E, while & stays as it is.
  values_.session_id = u"S 1\"x\r\n<&>";
  make_check(u"a.exe|b.exe").check_installed_version();
  ASSERT_EQ(browser_.urls.size(), 1u);
  EXPECT_EQ(browser_.urls[0],
            u"https://127.0.0.1:8443/base/download.php?sid=S%201%22x%0D%0A%3C&%3E");
}

TEST_F(VersionCheckTest, AFailedHandOffSaysSoAndShowsTheAddress) {
  TempDir game;
  game.write_file("b.exe");
  CurrentDir in_game(game.path());
  // The status must not tell of a browser that opened: the first line of the
  // download message stays, the rest asks to open the address below by hand.
  struct Case {
    std::u16string language;
    std::u16string status;
  };
  const Case cases[] = {
      {u"ja",
       u"最新版がダウンロードできます。\r\n"
       u"ブラウザを開けませんでした。お手数ですが、下のアドレスをブラウザで開いてください。\r\n"
       u"https://127.0.0.1:8443/base/download.php?sid=S-123"},
      {u"en",
       u"You can download the latest version.\r\n"
       u"The web browser could not be opened. Please open the address below by hand.\r\n"
       u"https://127.0.0.1:8443/base/download.php?sid=S-123"},
  };
  // Each language starts with a fresh page list and announcement list, so one pass's results
  // cannot count for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language.begin(), c.language.end()));
    values_.language_code = c.language;
    // The browser refuses, so the status must carry the refusal line and the address instead of
    // the plain download message.
    browser_.opens = false;
    browser_.urls.clear();
    view_.announced.clear();
    make_check(u"a.exe|b.exe").check_installed_version();
    EXPECT_EQ(browser_.urls.size(), 1u);
    EXPECT_EQ(view_.status, c.status);
    // Announced with the address in it, not before.
    EXPECT_EQ(view_.announced, std::vector<std::u16string>{c.status});
  }
}

TEST_F(VersionCheckTest, AnEscapingQueryErrorLeavesTheCheckingStatus) {
  TempDir game;
  game.write_file("b.exe");
  CurrentDir in_game(game.path());
  // The query throws, as a failed GET would.
  VersionCheck check(
      values_, view_, []() -> std::u16string { throw std::runtime_error("GET failed"); }, browser_);

  // The exception passes through the check untouched: no view calls, no announcement, no page, and
  // both the checking status and the old answer stay.
  EXPECT_THROW(check.check_installed_version(), std::runtime_error);
  EXPECT_EQ(view_.status, message_text(Message::kChecking, u"ja"));
  EXPECT_TRUE(view_.calls.empty());
  EXPECT_TRUE(view_.announced.empty());
  EXPECT_TRUE(browser_.urls.empty());
  EXPECT_EQ(values_.response_text, u"earlier answer");
}

}  // namespace
}  // namespace updater
