#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/text/utf8.h"
#include "session/shell_browser.h"

extern char** environ;

namespace updater {

namespace {

// The page address comes from the network. Only a web address goes to the
// desktop's "open": a file: URL or a program path would show or run local
// things.
bool is_web_url(std::u16string_view url) {
  return url.starts_with(u"http://") || url.starts_with(u"https://");
}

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
  const OpenerAttributes attributes;
  if (!attributes.ok()) return;  // the page cannot be handed over: not reported

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return;  // no process to open the page with: not reported
  if (intermediate == 0) {
    // xdg-open comes from PATH and gets the URL as one argument; no shell.
    // Only posix_spawnp and _exit run in this child of a threaded process;
    // glibc builds posix_spawnp on clone and exec without allocating.
    pid_t opener = 0;
    const int rc = posix_spawnp(&opener, argv[0], nullptr, attributes.get(), argv, environ);
    ::_exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace updater
