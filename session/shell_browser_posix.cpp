#include "session/shell_browser.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <unicode/unistr.h>

extern char** environ;

namespace updater {

namespace {

// The page address comes from the network. Only a web address goes to the
// desktop's "open": a file: URL or a program path would show or run local
// things.
bool is_web_url(std::u16string_view url) {
  return url.starts_with(u"http://") || url.starts_with(u"https://");
}

std::string to_utf8(std::u16string_view text) {
  std::string utf8;
  icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(utf8);
  return utf8;
}

// Starts xdg-open from PATH with the URL as its one argument, without a shell.
// Runs in the short-lived intermediate child, which exits right after.
int spawn_xdg_open(char* const argv[]) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return 1;
  // The opener starts with a clean signal state: no signal blocked, and
  // SIGPIPE back to its default even when this process ignores it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t opener = 0;
  const int rc = posix_spawnp(&opener, argv[0], nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? 0 : 1;
}

}  // namespace

// The opener must neither block the window nor stay behind as a zombie, and a
// SIGCHLD handler is no option beside the window toolkit's own child handling.
// So the page is opened by a grandchild: a forked intermediate starts xdg-open
// and exits at once; this process reaps the intermediate (a wait of a few
// milliseconds), and xdg-open, orphaned, is reaped by init. Whether the page
// really opens is not reported: like the desktop's own "open", this is fire and
// forget, and the status already tells the user what to do.
void ShellBrowser::open_url(std::u16string_view url) {
  if (!is_web_url(url)) return;

  // Everything the child needs is built before the fork, so the child only
  // spawns and exits.
  std::string program = "xdg-open";
  std::string argument = to_utf8(url);
  char* argv[] = {program.data(), argument.data(), nullptr};

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return;  // no process to open the page with: not reported
  if (intermediate == 0) {
    ::_exit(spawn_xdg_open(argv));
  }
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace updater
