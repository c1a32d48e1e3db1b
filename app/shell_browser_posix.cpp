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
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/files/unique_fd.h"
#include "protocol/text/diagnostic_output.h"
#include "protocol/text/system_error_text.h"
#include "protocol/text/utf8.h"

extern char** environ;

namespace updater {

namespace {

// How long the window waits to hear whether xdg-open managed. It normally
// hands the page to a running desktop and ends within a fraction of a
// second; one that runs a browser in the foreground is still running when
// the time is up, and has then taken the page.
constexpr int kOpenerPatienceMs = 2000;

// What the watcher reports about xdg-open: one of these bytes, then how it
// ended (Report::detail), then what it wrote, when it failed.
constexpr char kOpened = 'o';
constexpr char kFailed = 'f';

// The most of xdg-open's output that goes into the diagnostic line; it tries
// one browser after the other and says for each that it was not found.
constexpr std::size_t kOutputKept = 2048;

// `detail`: the exit status (0-255), 256 + the signal that ended it, or
// -errno when it could not be started.
struct Report {
  char outcome = kFailed;
  std::int32_t detail = 0;
};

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

// The opener's standard output and error, both into `output_fd` (a pipe the
// watcher reads), so that nothing of it reaches the player's terminal.
class OpenerOutput {
 public:
  explicit OpenerOutput(int output_fd) {
    initialised_ = posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = initialised_ && posix_spawn_file_actions_adddup2(&actions_, output_fd, 1) == 0 &&
          posix_spawn_file_actions_adddup2(&actions_, output_fd, 2) == 0;
  }
  ~OpenerOutput() {
    if (initialised_) posix_spawn_file_actions_destroy(&actions_);
  }
  OpenerOutput(const OpenerOutput&) = delete;
  OpenerOutput& operator=(const OpenerOutput&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool initialised_ = false;
  bool ok_ = false;
};

// What the children use, all made before the fork.
struct OpenerLaunch {
  char* const* argv;
  const OpenerAttributes& attributes;
  const OpenerOutput& output;
  int output_in;   // the watcher reads the opener's output here
  int output_out;  // the opener's end of that pipe
  int report_out;  // the watcher's report to the window
};

enum class Output { kRead, kIdle, kEnded };

// Reads what is there of the opener's output into `kept` (up to
// kOutputKept), dropping the rest, waiting at most `wait_ms` for it.
Output read_output(int output_in, char* kept, std::size_t& length, int wait_ms) {
  pollfd ready{output_in, POLLIN, 0};
  if (::poll(&ready, 1, wait_ms) <= 0) return Output::kIdle;
  char chunk[512];
  const ssize_t got = ::read(output_in, chunk, sizeof chunk);
  if (got < 0) return errno == EINTR ? Output::kIdle : Output::kEnded;
  if (got == 0) return Output::kEnded;
  for (ssize_t i = 0; i < got && length < kOutputKept; ++i) kept[length++] = chunk[i];
  return Output::kRead;
}

// Runs xdg-open, gathering its output, until it ends; how it ended.
Report run_opener(const OpenerLaunch& launch, char* kept, std::size_t& length) {
  Report report;
  pid_t opener = 0;
  const int spawned = posix_spawnp(&opener, launch.argv[0], launch.output.get(),
                                   launch.attributes.get(), launch.argv, environ);
  ::close(launch.output_out);
  if (spawned != 0) {
    report.detail = -spawned;
    return report;
  }
  int status = 0;
  Output output = Output::kIdle;
  for (;;) {
    const pid_t waited = ::waitpid(opener, &status, WNOHANG);
    if (waited < 0 && errno != EINTR) return report;
    if (waited == opener) break;
    if (output == Output::kEnded) {
      ::usleep(50 * 1000);
    } else {
      output = read_output(launch.output_in, kept, length, 50);
    }
  }
  // What it wrote just before it ended; a browser it started may go on.
  while (output != Output::kEnded && length < kOutputKept &&
         (output = read_output(launch.output_in, kept, length, 0)) == Output::kRead) {
  }
  if (WIFEXITED(status)) {
    report.detail = WEXITSTATUS(status);
    if (report.detail == 0) report.outcome = kOpened;
  } else if (WIFSIGNALED(status)) {
    report.detail = 256 + WTERMSIG(status);
  }
  return report;
}

// Runs in the forked intermediate child: forks the watcher and exits at once.
// The watcher starts xdg-open, waits for it and writes its report to
// `report_out`; then it reads on, dropping it, whatever a browser started by
// xdg-open writes, until the browser lets go of the pipe. Only
// async-signal-safe calls and posix_spawnp run in these children of a
// threaded process; glibc builds posix_spawnp on clone and exec without
// allocating. Both end with _exit, which runs no destructor.
[[noreturn]] void run_intermediate(const OpenerLaunch& launch) {
  const pid_t watcher = ::fork();
  if (watcher != 0) ::_exit(watcher < 0 ? 1 : 0);
  // Its own child's end must reach waitpid, whatever this process does with
  // SIGCHLD.
  ::signal(SIGCHLD, SIG_DFL);
  char message[1 + sizeof(std::int32_t) + kOutputKept];
  std::size_t length = 0;
  const Report report = run_opener(launch, message + 1 + sizeof(std::int32_t), length);
  message[0] = report.outcome;
  std::memcpy(message + 1, &report.detail, sizeof report.detail);
  if (report.outcome == kOpened) length = 0;
  // One write below PIPE_BUF: the window reads all of it or nothing. It may
  // have stopped listening: then nobody needs the report.
  const ssize_t written = ::write(launch.report_out, message, 1 + sizeof(std::int32_t) + length);
  ::close(launch.report_out);
  char drop[512];
  while (::read(launch.output_in, drop, sizeof drop) > 0) {
  }
  ::_exit(written > 0 ? 0 : 1);
}

// The watcher's report, waited for a bounded time. An opener still running
// at the deadline has the page.
std::string wait_for_report(int report_in) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenerPatienceMs);
  std::string report;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return report.empty() ? std::string(1, kOpened) : report;
    pollfd ready{report_in, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return report.empty() ? std::string(1, kOpened) : report;
    char chunk[1024];
    const ssize_t got = ::read(report_in, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // No byte at all: the watcher died before it could tell.
    if (got <= 0) return report.empty() ? std::string(1, kFailed) : report;
    report.append(chunk, static_cast<std::size_t>(got));
  }
}

// How xdg-open ended, from its report's detail.
std::string how_it_ended(std::int32_t detail) {
  if (detail < 0)
    return "could not be started: " + system_error_text(static_cast<unsigned long>(-detail));
  if (detail >= 256) return "was ended by signal " + std::to_string(detail - 256);
  return "ended with status " + std::to_string(detail);
}

// The one diagnostic line of a failed hand-off: how xdg-open ended and what
// it wrote, its lines joined, so that none of it goes raw to the terminal.
void write_opener_failure(const std::string& report) {
  std::string line = "brindlow_update: xdg-open could not open the page";
  if (report.size() >= 1 + sizeof(std::int32_t)) {
    std::int32_t detail = 0;
    std::memcpy(&detail, report.data() + 1, sizeof detail);
    line += ": it " + how_it_ended(detail);
  }
  std::string output = report.size() > 1 + sizeof(std::int32_t)
                           ? report.substr(1 + sizeof(std::int32_t))
                           : std::string();
  while (!output.empty() && static_cast<unsigned char>(output.back()) <= ' ') output.pop_back();
  if (!output.empty()) {
    std::string said;
    for (const char c : output) {
      if (c == '\n') {
        said += " | ";
      } else {
        said += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
      }
    }
    line += "; it said: " + said;
  }
  write_diagnostic_line(line + "\n");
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
  // fork, spawn, wait, read, write and exit.
  std::string program = "xdg-open";
  std::string argument = to_utf8(address.text());
  char* argv[] = {program.data(), argument.data(), nullptr};
  const OpenerAttributes attributes;
  if (!attributes.ok()) return false;
  // Close-on-exec: xdg-open and the browser must not hold the pipes open
  // (the opener gets its output end as its standard output and error).
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  UniqueFd report_in(report[0]);
  UniqueFd report_out(report[1]);
  int output[2] = {-1, -1};
  if (::pipe2(output, O_CLOEXEC) != 0) return false;
  UniqueFd output_in(output[0]);
  UniqueFd output_out(output[1]);
  const OpenerOutput opener_output(output_out.get());
  if (!opener_output.ok()) return false;

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return false;
  if (intermediate == 0) {
    report_in.reset();
    run_intermediate(OpenerLaunch{argv, attributes, opener_output, output_in.get(),
                                  output_out.get(), report_out.get()});
  }
  report_out.reset();
  output_in.reset();
  output_out.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    write_diagnostic_line("brindlow_update: xdg-open could not be started: no process for it\n");
    return false;
  }
  const std::string answer = wait_for_report(report_in.get());
  if (answer[0] == kOpened) return true;
  write_opener_failure(answer);
  return false;
}

}  // namespace updater
