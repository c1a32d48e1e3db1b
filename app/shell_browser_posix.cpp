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

#include "protocol/files/unique_fd.h"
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

// Runs in the forked intermediate child: forks the watcher and exits at once.
// The watcher starts xdg-open, waits for it and writes one byte to
// `report_out` saying how it ended. Only async-signal-safe calls and
// posix_spawnp run in these children of a threaded process; glibc builds
// posix_spawnp on clone and exec without allocating. Both end with _exit,
// which runs no destructor.
[[noreturn]] void run_intermediate(char* const argv[], const OpenerAttributes& attributes,
                                   int report_out) {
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
  const ssize_t written = ::write(report_out, &outcome, 1);
  ::_exit(written == 1 ? 0 : 1);
}

// The watcher's byte, waited for a bounded time. An opener still running at
// the deadline has the page.
char wait_for_report(int report_in) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenerPatienceMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kOpened;
    pollfd ready{report_in, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return kOpened;
    char byte = 0;
    const ssize_t got = ::read(report_in, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // No byte at all: the watcher died before it could tell.
    return got == 1 ? byte : kFailed;
  }
}

}  // namespace

// The opener must neither block the window for long nor stay behind as a
// zombie, and a SIGCHLD handler is no option beside the window toolkit's own
// child handling. So the page is opened by a great-grandchild: a forked
// intermediate forks a watcher and exits at once, this process reaps the
// intermediate (a wait of a few milliseconds), and the watcher, orphaned and
// later reaped by init, starts xdg-open, waits for it and reports through a
// pipe whether it could be started and ended well. This process waits for that
// report a bounded time only.
bool ShellBrowser::open_url(const BrowserAddress& address) {
  // Everything the children need is built before the fork, so that they only
  // fork, spawn, wait, write and exit.
  std::string program = "xdg-open";
  std::string argument = to_utf8(address.text());
  char* argv[] = {program.data(), argument.data(), nullptr};
  const OpenerAttributes attributes;
  if (!attributes.ok()) return false;
  int ends[2] = {-1, -1};
  // Close-on-exec: xdg-open and the browser must not hold the pipe open.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd report_in(ends[0]);
  UniqueFd report_out(ends[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return false;
  if (intermediate == 0) {
    report_in.reset();
    run_intermediate(argv, attributes, report_out.get());
  }
  report_out.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;  // no watcher could be started
  }
  return wait_for_report(report_in.get()) == kOpened;
}

}  // namespace updater
