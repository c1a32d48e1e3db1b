// The executable under a service manager: it says when it is ready (or why
// it is not) on the notification socket, and its check-only mode tells a
// reload whether the catalog would be taken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/files/unique_fd.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/child_process.h"

namespace updater::server {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using updater::testing::TempDir;

// The socket a service manager listens on; NOTIFY_SOCKET names it to the
// programs started while it lives.
class NotifySocket {
 public:
  // Binds the datagram socket before setting NOTIFY_SOCKET, so a child started afterwards finds a
  // bound path. SOCK_CLOEXEC keeps this descriptor out of the child across exec. strncpy copies at
  // most size-1 bytes into the zeroed address, so sun_path always ends in a zero byte and a longer
  // path is cut short.
  explicit NotifySocket(const TempDir& folder) : path_((folder.path() / "notify").string()) {
    socket_ = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  // Unsets the variable so a later test in the same process does not hand a finished test's socket
  // path to its child.
  ~NotifySocket() { ::unsetenv("NOTIFY_SOCKET"); }

  // The next message, or "" when none comes within `limit`.
  std::string next(std::chrono::milliseconds limit = 10s) const {
    pollfd ready{socket_.get(), POLLIN, 0};
    // Any result but one ready descriptor, a time-out (0) or an error (-1), gives "". A test that
    // asks for 100ms with nothing sent gets "".
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return {};
    std::array<char, 4096> buffer{};
    // Each recv takes exactly one datagram, so one call is one message; a datagram longer than the
    // 4096-byte buffer is cut short, and a zero or negative count also gives "".
    const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
  }

 private:
  // Declared before socket_, so it is set before the constructor body binds to it.
  std::string path_;
  UniqueFd socket_;
};

// The server's command line for serving `catalog` with its base listener on loopback.
std::vector<std::string> serve(const std::string& catalog) {
  return {UPDATER_SERVER_EXE, "--catalog", catalog, "--plain-base", "--base-host", "127.0.0.1"};
}

int exit_code(ChildProcess& process) {
  const int status = process.wait();
  // A child that did not exit normally, one killed by a signal, gives -1, which never matches the
  // expected 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceManager, HearsReadyOnceServingAndEachReloadAndTheStop) {
  TempDir folder;
  TempDir catalog;
  catalog.write_file("games.txt", "kiri|Kiri|https://dl.example/kiri\n");
  catalog.write_file("kiri.txt", "kiri.exe\n");
  const NotifySocket manager(folder);
  ChildProcess server(serve(catalog.path().string()), folder.path());

  const std::string ready = manager.next();
  // One line in games.txt, so the status counts 1 game; the path is the catalog directory passed
  // on the command line.
  EXPECT_EQ(ready, "READY=1\nSTATUS=serving 1 game(s) from " + catalog.path().string());
  // Ready means serving: the listeners are up by then.
  EXPECT_TRUE(server.wait_for_output("\nbase http://", 1s)) << server.output();

  // The empty name between the two commas makes the next reload fail; READY=1 still follows
  // RELOADING=1, with the refusal in STATUS.
  catalog.write_file("kiri.txt", "kiri.exe,,x\n");
  server.signal(SIGHUP);
  EXPECT_EQ(manager.next(), "RELOADING=1");
  EXPECT_THAT(manager.next(), HasSubstr("READY=1\nSTATUS=catalog reload refused: "));
  catalog.write_file("kiri.txt", "kiri2.exe\n");
  server.signal(SIGHUP);
  EXPECT_EQ(manager.next(), "RELOADING=1");
  EXPECT_THAT(manager.next(), HasSubstr("READY=1\nSTATUS=catalog reloaded; serving 1 game(s)"));

  // SIGTERM is answered with STOPPING=1 before a clean exit with code 0.
  server.signal(SIGTERM);
  EXPECT_EQ(manager.next(), "STOPPING=1");
  EXPECT_EQ(exit_code(server), 0);
}

TEST(ServiceManager, HearsWhyAndNoReadyWhenTheCatalogIsFaulty) {
  TempDir folder;
  TempDir catalog;
  // The comma in the display name makes the first load fail, so the process exits with 1 before it
  // is ever ready.
  catalog.write_file("games.txt", "kiri|Ki,ri|https://dl.example/kiri\n");
  catalog.write_file("kiri.txt", "kiri.exe\n");
  const NotifySocket manager(folder);
  ChildProcess server(serve(catalog.path().string()), folder.path());

  EXPECT_EQ(exit_code(server), 1);
  const std::string why = "games.txt:1: display name of \"kiri\" contains \",\"";
  EXPECT_THAT(server.errors(), HasSubstr(why));
  const std::string status = manager.next(1s);
  EXPECT_THAT(status, HasSubstr("STATUS=update_server: "));
  EXPECT_THAT(status, HasSubstr(why));
  EXPECT_THAT(status, Not(HasSubstr("READY=1")));
  // The STATUS line was the only message: nothing follows within 100ms.
  EXPECT_EQ(manager.next(100ms), "");
}

struct CheckCase {
  std::string name;
  std::string games;
  std::string kiri;
  int exit_code;
  // Both are matched with HasSubstr, and an empty string is a substring of anything, so "" means
  // this stream is not checked.
  std::string output;  // on standard output
  std::string errors;  // on standard error
};

// Lets gtest show the case's name instead of a byte dump of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CatalogCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CatalogCheck, SaysWhatAReloadWouldSayAndServesNothing) {
  const CheckCase& c = GetParam();
  TempDir folder;
  TempDir catalog;
  catalog.write_file("games.txt", c.games);
  catalog.write_file("kiri.txt", c.kiri);
  ChildProcess check({UPDATER_SERVER_EXE, "--check-catalog", catalog.path().string()},
                     folder.path());
  EXPECT_EQ(exit_code(check), c.exit_code);
  EXPECT_THAT(check.output(), HasSubstr(c.output));
  EXPECT_THAT(check.errors(), HasSubstr(c.errors));
  // Serving mode prints a "base " line for its listener; its absence shows the check started no
  // listener.
  EXPECT_THAT(check.output(), Not(HasSubstr("base ")));
}

// ValidWithAWarning has no URL field and still exits 0 with a warning on standard error;
// MissingGameFile lists "ashe" with no ashe.txt and exits 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogCheck,
    ::testing::Values(CheckCase{"Valid", "kiri|Kiri|https://dl.example/kiri\n", "kiri.exe\n", 0,
                                "catalog ok; serving 1 game(s) from ", ""},
                      CheckCase{"ValidWithAWarning", "kiri|Kiri\n", "kiri.exe\n", 0, "catalog ok",
                                "warning: game \"kiri\""},
                      CheckCase{"FaultyVersion", "kiri|Kiri|https://dl.example/kiri\n",
                                "kiri.exe,,x\n", 1, "", "kiri.txt:1: empty file name\n"},
                      CheckCase{"MissingGameFile", "kiri|Kiri|https://dl.example/kiri\nashe|Ashe\n",
                                "kiri.exe\n", 1, "", "update_server: "}),
    [](const auto& c) { return c.param.name; });

}  // namespace
}  // namespace updater::server
