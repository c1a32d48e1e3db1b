#include "app/shell_browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/server/session_values.h"
#include "protocol/text/system_error_text.h"
#include "session/messages.h"
#include "session/version_check.h"
#include "tests/support/recording_view.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using namespace std::chrono_literals;
using testing::TempDir;

// The address the check would hand over for `url`, which must be a web URL.
BrowserAddress address_of(const std::u16string& url) { return browser_address(url).value(); }

// True when this process has no child left, running or zombie.
bool no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A fake xdg-open first on PATH. Each run waits until the gate file exists,
// then writes its arguments, each ended by NUL, into a file of its own.
class ShellBrowserTest : public ::testing::Test {
 protected:
  ShellBrowserTest() {
    fs::create_directories(bin());
    fs::create_directories(calls());
    const std::string script =
        "#!/bin/sh\n"
        "n=0\n"
        "while [ ! -e '" +
        gate().string() +
        "' ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
        "printf '%s\\0' \"$@\" > '" +
        calls().string() +
        "/tmp.'$$\n"
        "mv '" +
        calls().string() + "/tmp.'$$ '" + calls().string() + "/call.'$$\n";
    const fs::path opener = dir_.write_file("bin/xdg-open", script);
    fs::permissions(opener, fs::perms::owner_all);
    open_gate();
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path calls() const { return dir_.path() / "calls"; }
  fs::path gate() const { return dir_.path() / "gate"; }
  void open_gate() const { dir_.write_file("gate"); }
  void close_gate() const { fs::remove(gate()); }

  // The argument lists of all finished runs of the fake.
  std::vector<std::vector<std::string>> recorded() const {
    std::vector<std::vector<std::string>> runs;
    for (const fs::directory_entry& entry : fs::directory_iterator(calls())) {
      if (!entry.path().filename().string().starts_with("call.")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      std::vector<std::string> args;
      std::string::size_type start = 0;
      for (auto end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
      }
      runs.push_back(args);
    }
    return runs;
  }

  // Waits until `count` runs have finished; the runs recorded by then.
  std::vector<std::vector<std::string>> wait_for_runs(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (recorded().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return recorded();
  }

  TempDir dir_;
  ScopedEnv path_{"PATH", bin().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  ShellBrowser browser_;
};

TEST_F(ShellBrowserTest, HandsAWebUrlToXdgOpenAsItsOneArgument) {
  struct Case {
    std::u16string url;
    std::string argument;
  };
  const Case cases[] = {
      {u"http://127.0.0.1:8443/download.php?sid=S1", "http://127.0.0.1:8443/download.php?sid=S1"},
      // Shell syntax means nothing here: no shell ever sees the URL. Bytes
      // that cannot stand in a URL arrive percent-encoded, as in a request
      // target, so that the opener gets one well-formed URL.
      {u"https://h.example/download.php?sid=a b;$(touch pwned)&`touch pwned2`|x",
       "https://h.example/download.php?sid=a%20b;$(touch%20pwned)&%60touch%20pwned2%60%7Cx"},
      {u"https://h.example/download.php?sid=S 1\"x\r\n",
       "https://h.example/download.php?sid=S%201%22x%0D%0A"},
      {u"https://h.example/download.php?sid=100%25&n=5%",
       "https://h.example/download.php?sid=100%25&n=5%25"},
      {u"https://\u4F8B\u3048.example/?sid=\u00E4",
       "https://\xE4\xBE\x8B\xE3\x81\x88.example/?sid=%C3%A4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    for (const auto& entry : fs::directory_iterator(calls())) fs::remove(entry.path());

    EXPECT_TRUE(browser_.open_url(address_of(c.url)));

    EXPECT_TRUE(no_child_left());
    const auto runs = wait_for_runs(1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], std::vector<std::string>{c.argument});
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned2"));
}

TEST_F(ShellBrowserTest, AnOpenerStillRunningAfterAWhileHasThePage) {
  close_gate();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(browser_.open_url(address_of(u"https://127.0.0.1/download.php?sid=S")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The fake is still held at its gate, so nothing is recorded yet.
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(no_child_left());

  open_gate();
  EXPECT_EQ(wait_for_runs(1).size(), 1u);
}

TEST_F(ShellBrowserTest, OpensNothingButWebUrls) {
  const std::u16string refused[] = {
      u"file:///etc/passwd",
      u"/usr/bin/xterm",
      u"xdg-open",
      u"",
      u"javascript:alert(1)",
      u" http://127.0.0.1/",
      u"http:/127.0.0.1/",
      u"httpx://127.0.0.1/",
      u"ftp://127.0.0.1/",
      // A host part with what a command line would read.
      u"http://127.0.0.1\"x/",
      u"http://127.0.0.1 x/",
      u"http://a<b>/",
      // No host at all: what follows the "#" or "?" is none.
      u"https://#@evil.example/download.php?sid=S1",
      u"http:///#@evil.example/",
      u"http://?@evil.example/",
  };
  // None of them becomes an address, so none can reach the opener.
  for (const std::u16string& url : refused) {
    const std::optional<BrowserAddress> address = browser_address(url);
    EXPECT_FALSE(address.has_value()) << std::string(url.begin(), url.end());
    if (address) browser_.open_url(*address);
  }
  // A web URL opened after them is the only run the fake records. Anything
  // started for the refused ones would have been started before it.
  browser_.open_url(address_of(u"http://127.0.0.1/last"));

  auto runs = wait_for_runs(1);
  std::this_thread::sleep_for(200ms);  // room for a straggler to show up
  runs = recorded();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::vector<std::string>{"http://127.0.0.1/last"});
  EXPECT_TRUE(no_child_left());
}

TEST_F(ShellBrowserTest, AMissingOrFailingOpenerIsReported) {
  {
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(browser_.open_url(address_of(u"https://127.0.0.1/download.php?sid=S")));
    EXPECT_TRUE(no_child_left());
  }
  const fs::path opener = dir_.write_file("failing/xdg-open", "#!/bin/sh\nexit 4\n");
  fs::permissions(opener, fs::perms::owner_all);
  ScopedEnv path("PATH", (dir_.path() / "failing").string() + ":" + std::getenv("PATH"));
  EXPECT_FALSE(browser_.open_url(address_of(u"https://127.0.0.1/download.php?sid=S")));
  EXPECT_TRUE(no_child_left());
}

TEST_F(ShellBrowserTest, TheCheckHandsOverOnlyAWebDownloadPage) {
  struct Case {
    std::u16string base_url;
    std::size_t runs;
  };
  const Case cases[] = {
      {u"https://127.0.0.1:8443/base", 1},
      {u"file:///tmp/base", 0},
      {u"/usr/bin/xterm -e sh", 0},
  };
  const auto address = [](const std::u16string& base) {
    const std::u16string page = base + u"/download.php?sid=S1";
    const std::optional<BrowserAddress> made = browser_address(page);
    return made ? made->text() : page;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base_url.begin(), c.base_url.end()));
    for (const auto& entry : fs::directory_iterator(calls())) fs::remove(entry.path());
    TempDir game;
    game.write_file("old.exe");
    testing::CurrentDir in_game(game.path());
    SessionValues values;
    values.language_code = u"ja";
    values.base_url = c.base_url;
    values.session_id = u"S1";
    testing::RecordingView view;
    VersionCheck check(
        values, view, [] { return std::u16string(u"new.exe|old.exe"); }, browser_);

    check.check_installed_version();

    // A page that could not be handed over is shown with its address.
    EXPECT_EQ(view.status, c.runs == 1
                               ? message_text(Message::kUpdateAvailable, u"ja")
                               : line_add(message_text(Message::kUpdateAvailableOpenByHand, u"ja"),
                                          address(c.base_url)));
    auto runs = wait_for_runs(c.runs);
    std::this_thread::sleep_for(100ms);  // room for a run that should not be there
    runs = recorded();
    ASSERT_EQ(runs.size(), c.runs);
    if (c.runs == 1) {
      EXPECT_EQ(runs[0],
                std::vector<std::string>{"https://127.0.0.1:8443/base/download.php?sid=S1"});
    }
  }
}

// With no browser installed xdg-open tries one after the other and says of
// each that it is not found: all of it goes into one diagnostic line, none of
// it raw into the player's terminal; a working opener's chatter goes nowhere.
TEST_F(ShellBrowserTest, TheOpenersOutputGoesIntoOneDiagnosticLine) {
  struct Case {
    const char* name;
    const char* script;  // empty: no xdg-open on PATH
    bool opened;
    std::string line;
  };
  const Case cases[] = {
      {"NoBrowser",
       "#!/bin/sh\nfor b in www-browser links lynx; do echo \"xdg-open: 1: $b: not found\" >&2; "
       "done\necho 'no method available'\nexit 3\n",
       false,
       "brindlow_update: xdg-open could not open the page: it ended with status 3; it said: "
       "xdg-open: 1: www-browser: not found | xdg-open: 1: links: not found | xdg-open: 1: "
       "lynx: not found | no method available\n"},
      {"KilledSilently", "#!/bin/sh\nkill -TERM $$\n", false,
       "brindlow_update: xdg-open could not open the page: it was ended by signal 15\n"},
      {"Chatty", "#!/bin/sh\necho 'opening in a new tab'\necho 'warning: x' >&2\n", true, ""},
      {"Missing", "", false,
       "brindlow_update: xdg-open could not open the page: it could not be started: " +
           system_error_text(ENOENT) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_.path() / c.name;
    fs::create_directories(folder);
    if (*c.script != '\0') {
      fs::permissions(dir_.write_file(std::string(c.name) + "/xdg-open", c.script),
                      fs::perms::owner_all);
    }
    ScopedEnv path("PATH", folder.string());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool opened = browser_.open_url(address_of(u"https://127.0.0.1/download.php?sid=S"));
    // A straggler of the opener would write after the call.
    std::this_thread::sleep_for(100ms);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(out, "");
  }
}

TEST_F(ShellBrowserTest, WithoutAnOpenerTheCheckShowsTheAddress) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  TempDir game;
  game.write_file("old.exe");
  testing::CurrentDir in_game(game.path());
  SessionValues values;
  values.language_code = u"en";
  values.base_url = u"https://127.0.0.1:8443/base";
  values.session_id = u"S 1";
  testing::RecordingView view;
  VersionCheck check(
      values, view, [] { return std::u16string(u"new.exe|old.exe"); }, browser_);

  check.check_installed_version();

  EXPECT_EQ(view.status, line_add(message_text(Message::kUpdateAvailableOpenByHand, u"en"),
                                  u"https://127.0.0.1:8443/base/download.php?sid=S%201"));
}

}  // namespace
}  // namespace updater
