// Times one start of a windowed program on the X display in DISPLAY:
//
//   window_clock [--until-lines N] [--settle-ms N] -- PROGRAM [ARGS...]
//
// Starts PROGRAM and measures the time from just before its start to the
// mapping of its first top-level window. Then, with --until-lines, waits
// until it has written N lines on its standard output. After --settle-ms more
// (default 300) it reads the program's peak resident memory, ends it, and
// prints one line: "mapped_ms=<ms> peak_kib=<KiB>". Exit status 0 on
// success, 1 when the program ended or nothing happened within 30 s.
// The display must have no other client that maps windows meanwhile.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{30};

struct Options {
  long until_lines = 0;
  std::chrono::milliseconds settle{300};
  std::vector<char*> command;
};

Options parse(int argc, char** argv) {
  Options options;
  int at = 1;
  for (; at < argc && std::string_view(argv[at]) != "--"; ++at) {
    const std::string_view flag = argv[at];
    if (at + 1 >= argc) throw std::runtime_error("missing value after " + std::string(flag));
    if (flag == "--until-lines") {
      options.until_lines = std::stol(argv[++at]);
    } else if (flag == "--settle-ms") {
      options.settle = std::chrono::milliseconds(std::stol(argv[++at]));
    } else {
      throw std::runtime_error("unknown option " + std::string(flag));
    }
  }
  for (++at; at < argc; ++at) options.command.push_back(argv[at]);
  if (options.command.empty()) throw std::runtime_error("no program given after --");
  options.command.push_back(nullptr);
  return options;
}

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Waits until the server has handled every request sent so far.
void round_trip(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Watches the root window for children being mapped.
XcbConnection watch_root() {
  XcbConnection connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) {
    throw std::runtime_error("cannot connect to the X display in DISPLAY");
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection.get(), screen->root, XCB_CW_EVENT_MASK, &mask);
  round_trip(connection.get());
  return connection;
}

// The child with its standard output on a pipe; ended and reaped when this goes.
class Child {
 public:
  explicit Child(std::vector<char*>& command) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::execvp(command[0], command.data());
      std::perror(command[0]);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
  }
  ~Child() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

bool alive(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

void wait_for_map(xcb_connection_t* connection, const Child& child, Clock::time_point deadline) {
  while (Clock::now() < deadline && alive(child.pid())) {
    pollfd watched{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&watched, 1, 20);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                          !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
      std::free(event);
      if (mapped) return;
    }
  }
  throw std::runtime_error("no window was mapped");
}

void wait_for_lines(const Child& child, long lines, Clock::time_point deadline) {
  long seen = 0;
  while (Clock::now() < deadline) {
    pollfd watched{child.output(), POLLIN, 0};
    if (::poll(&watched, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(child.output(), buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) seen += buffer[i] == '\n' ? 1 : 0;
    if (seen >= lines) return;
  }
  throw std::runtime_error("the program wrote " + std::to_string(seen) + " lines, not " +
                           std::to_string(lines));
}

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no VmHWM in /proc/<pid>/status");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options = parse(argc, argv);
    XcbConnection connection = watch_root();
    const Clock::time_point start = Clock::now();
    Child child(options.command);
    const Clock::time_point deadline = start + kLimit;
    wait_for_map(connection.get(), child, deadline);
    const auto mapped = std::chrono::duration<double, std::milli>(Clock::now() - start);
    if (options.until_lines > 0) wait_for_lines(child, options.until_lines, deadline);
    std::this_thread::sleep_for(options.settle);
    const long peak = peak_kib(child.pid());
    std::printf("mapped_ms=%.1f peak_kib=%ld\n", mapped.count(), peak);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_clock: %s\n", error.what());
    return 1;
  }
}
