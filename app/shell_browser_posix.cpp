#include "app/shell_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/utf8.h"

extern char** environ;

namespace updater {

namespace {

// How long the window waits to hear whether xdg-open managed. It normally
// hands the page to a running desktop and ends within a fraction of a
// second; one that runs a browser in the foreground is still running when
// the time is up, and has then taken the page.
constexpr int kOpenerPatienceMs = 2000;

// What the watcher reports about xdg-open, one byte.
constexpr char kOpened = 'o';
constexpr char kFailed = 'f';

// Spawn attributes for the opener: it starts with no signal blocked, and
// with SIGPIPE back at its default even when this process ignores it.
class OpenerAttributes {
 public:
  OpenerAttributes() {
    initialised_ = posix_spawnattr_init(&attr_) == 0;
    if (!initialised_) return;
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ok_ = posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &pipe_only) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~OpenerAttributes() {
    if (initialised_) posix_spawnattr_destroy(&attr_);
  }
  OpenerAttributes(const OpenerAttributes&) = delete;
  OpenerAttributes& operator=(const OpenerAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool initialised_ = false;
  bool ok_ = false;
};

}  // namespace

// The opener must neither block the window for long nor stay behind as a
// zombie, and a SIGCHLD handler is no option beside the window toolkit's own
// child handling. So the page is opened by a great-grandchild: a forked
// intermediate forks a watcher and exits at once, this process reaps the
// intermediate (a wait of a few milliseconds), and the watcher, orphaned and
// later reaped by init, starts xdg-open, waits for it and reports through a
// pipe whether it could be started and ended well. This process waits for that
// report a bounded time only.
bool ShellBrowser::open_url(std::u16string_view url) {
  const std::optional<std::u16string> address = browser_address(url);
  if (!address) return false;

  // Everything the children need is built before the fork, so that they only
  // fork, spawn, wait, write and exit.
  std::string program = "xdg-open";
  std::string argument = to_utf8(*address);
  char* argv[] = {program.data(), argument.data(), nullptr};
  const OpenerAttributes attributes;
  if (!attributes.ok()) return false;
  int report[2] = {-1, -1};
  // Close-on-exec: xdg-open and the browser must not hold the pipe open.
  if (::pipe2(report, O_CLOEXEC) != 0) return false;

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (intermediate == 0) {
    // Only async-signal-safe calls and posix_spawnp run in these children of
    // a threaded process; glibc builds posix_spawnp on clone and exec without
    // allocating.
    ::close(report[0]);
    const pid_t watcher = ::fork();
    if (watcher != 0) ::_exit(watcher < 0 ? 1 : 0);
    // Its own child's end must reach waitpid below, whatever this process
    // does with SIGCHLD.
    ::signal(SIGCHLD, SIG_DFL);
    // xdg-open comes from PATH and gets the URL as one argument; no shell.
    char outcome = kFailed;
    pid_t opener = 0;
    if (posix_spawnp(&opener, argv[0], nullptr, attributes.get(), argv, environ) == 0) {
      int status = 0;
      pid_t waited = 0;
      while ((waited = ::waitpid(opener, &status, 0)) < 0 && errno == EINTR) {
      }
      if (waited == opener && WIFEXITED(status) && WEXITSTATUS(status) == 0) outcome = kOpened;
    }
    // The window may have stopped listening: then nobody needs the answer.
    const ssize_t written = ::write(report[1], &outcome, 1);
    ::_exit(written == 1 ? 0 : 1);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(report[0]);
    return false;  // no watcher could be started
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenerPatienceMs);
  char outcome = kOpened;  // still running at the deadline: it has the page
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{report[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char byte = 0;
    const ssize_t got = ::read(report[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // No byte at all: the watcher died before it could tell.
    outcome = got == 1 ? byte : kFailed;
    break;
  }
  ::close(report[0]);
  return outcome == kOpened;
}

}  // namespace updater
