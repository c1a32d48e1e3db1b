// The executable as a publisher runs it: the printed URLs, the catalog read
// again on SIGHUP, a clean end on SIGINT and SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/child_process.h"

namespace updater::server {
namespace {

using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using updater::testing::TempDir;

// The server executable on loopback ports of its choosing, base on plain HTTP.
class ServerExecutable {
 public:
  ServerExecutable(const std::string& catalog, const TempDir& output)
      : process_(
            {UPDATER_SERVER_EXE, "--catalog", catalog, "--plain-base", "--base-host", "127.0.0.1"},
            output.path()) {
    // If the base line never appears, both ports stay 0, and the tests stop on ASSERT_NE with the
    // printed output.
    if (!process_.wait_for_output("\nbase ")) return;
    // The newline that ends the base line is awaited for up to a second, so the regex below sees
    // the whole port number.
    process_.wait_for_output("\n", std::chrono::milliseconds(1000));
    const std::string printed = process_.output();
    std::smatch ports;
    // Captures the bootstrap port, then the base port, from the two lines in the order they are
    // printed.
    if (std::regex_search(printed, ports,
                          std::regex("bootstrap http://127\\.0\\.0\\.1:([0-9]+)\nbase "
                                     "http://127\\.0\\.0\\.1:([0-9]+)\n"))) {
      bootstrap_port_ = std::stoi(ports[1]);
      base_port_ = std::stoi(ports[2]);
    }
  }

  ChildProcess& process() { return process_; }
  int bootstrap_port() const { return bootstrap_port_; }
  int base_port() const { return base_port_; }

  // The answer's text without its byte-order mark, or "no answer".
  std::string query(const std::string& target) const {
    httplib::Client client("127.0.0.1", base_port_);
    const auto result = client.Get(target);
    return result ? result->body.substr(3) : "no answer";
  }

  // Sends `signal` and waits until the log has grown by a line holding `text`.
  void signal_and_wait(int signal, const std::string& text) {
    process_.signal(signal);
    // The process's error output goes into the failure message, so a missing line can be seen.
    EXPECT_TRUE(process_.wait_for_errors(text)) << process_.errors();
  }

 private:
  ChildProcess process_;
  int bootstrap_port_ = 0;
  int base_port_ = 0;
};

class ServerProcess : public ::testing::TestWithParam<int> {};

TEST_P(ServerProcess, PrintsItsListenersAndStopsCleanlyOnSignal) {
  TempDir output;
  ServerExecutable server(UPDATER_DEMO_CATALOG, output);
  ASSERT_NE(server.base_port(), 0) << server.process().output();
  // MatchesRegex must match the whole output, so the server may print nothing on stdout but these
  // two lines.
  EXPECT_THAT(server.process().output(),
              MatchesRegex(
                  "bootstrap http://127\\.0\\.0\\.1:[0-9]+\nbase http://127\\.0\\.0\\.1:[0-9]+\n"));

  httplib::Client bootstrap("127.0.0.1", server.bootstrap_port());
  const auto base = bootstrap.Get("/download_update/get_sslurl.php");
  ASSERT_TRUE(base);
  // The bootstrap listener answers with the base URL, marked with a byte-order mark and built from
  // --base-host and the chosen base port.
  EXPECT_EQ(base->body, "\xEF\xBB\xBFhttp://127.0.0.1:" + std::to_string(server.base_port()));

  server.process().signal(GetParam());
  const int status = server.process().wait();
  // WIFEXITED is true only when the process called exit itself; if the signal killed it, WTERMSIG
  // reports which one did.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(server.process().errors(), HasSubstr("shutting down\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerProcess, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signal_case) {
                           // Gives the two instances readable names instead of the signal numbers.
                           return signal_case.param == SIGINT ? "Sigint" : "Sigterm";
                         });

TEST(ServerReload, TakesAValidCatalogAndRefusesABrokenOneOnSighup) {
  TempDir catalog;
  TempDir output;
  catalog.write_file("games.txt", "kiri|Kiri|https://dl.example/kiri\n");
  catalog.write_file("kiri.txt", "kiri.exe,data2.pak\nkiri.exe,data.pak\n");
  ServerExecutable server(catalog.path().string(), output);
  ASSERT_NE(server.base_port(), 0) << server.process().errors();
  const std::string sid = server.query("/get_sid.php?game=velmora&lang=en");
  // A session id is 32 lowercase hex digits.
  ASSERT_THAT(sid, MatchesRegex("[0-9a-f]{32}"));

  // A player asks again and again while the catalog changes under the server.
  std::atomic<bool> done{false};
  // Only the player thread writes here, and it is read only after join, so no lock is needed.
  std::vector<std::string> odd_answers;
  std::thread player([&] {
    while (!done) {
      const std::string files = server.query("/get_necessary_files.php?sid=" + sid + "&game=kiri");
      // The file list joins the lines of kiri.txt with "|", so
      // "kiri.exe,data2.pak\nkiri.exe,data.pak" answers "kiri.exe,data2.pak|kiri.exe,data.pak";
      // any answer that is neither the old nor the new catalog, including "no answer", is
      // recorded.
      if (files != "kiri.exe,data2.pak|kiri.exe,data.pak" && files != "kiri.exe|kiri.exe,data.pak")
        odd_answers.push_back(files);
    }
  });

  // A fault: refused with the message a start would give, the old catalog stays.
  catalog.write_file("kiri.txt", "kiri.exe\nkiri.exe,,data.pak\n");
  server.signal_and_wait(SIGHUP, "catalog reload refused");
  EXPECT_THAT(server.process().errors(),
              HasSubstr("update_server: " + (catalog.path() / "kiri.txt").string() +
                        ":2: empty file name\n"));
  // After the refusal, the old catalog's answer is still served.
  EXPECT_EQ(server.query("/get_necessary_files.php?sid=" + sid + "&game=kiri"),
            "kiri.exe,data2.pak|kiri.exe,data.pak");

  // Valid: served from the next request on, with its warnings.
  catalog.write_file("kiri.txt", "kiri.exe\nkiri.exe,data.pak\n");
  server.signal_and_wait(SIGHUP, "catalog reloaded; serving 1 game(s) from ");
  EXPECT_EQ(server.query("/get_necessary_files.php?sid=" + sid + "&game=kiri"),
            "kiri.exe|kiri.exe,data.pak");
  // The new catalog loads with a warning about its newest version.
  EXPECT_THAT(server.process().errors(), HasSubstr("warning: game \"kiri\": the newest version"));
  done = true;
  player.join();
  EXPECT_THAT(odd_answers, ::testing::IsEmpty());

  server.process().signal(SIGTERM);
  const int status = server.process().wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // SIGTERM must end the process through the normal path, not through the report of an unexpected
  // stop.
  EXPECT_THAT(server.process().errors(), Not(HasSubstr("stopped unexpectedly")));
}

}  // namespace
}  // namespace updater::server
