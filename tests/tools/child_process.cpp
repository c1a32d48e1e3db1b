/*
 * Starts programs for tests with posix_spawnp, with standard input read from /dev/null and
 * standard output and error sent to files of their own in a given folder. Tests read those files
 * or poll them for text. The object reaps its child through wait or running, or kills and reaps it
 * when destroyed. The free helpers pick a loopback port by binding to port 0, find a program on
 * PATH or in the sbin folders, and poll until a port accepts connections. Both polling helpers
 * look again every 10 ms until a deadline.
 */
#include "tests/tools/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// The child is given the test process's own environment.
extern char** environ;

namespace updater::server::testing {
namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rereads the whole file on every try. The deadline is checked only after a failed look, so even a
// zero limit reads once.
bool wait_for_text(const std::filesystem::path& file, std::string_view text,
                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_all(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether something accepts a TCP connection on 127.0.0.1:`port`.
bool can_connect(int port) {
  // Uses a fresh socket for each try and closes it whether or not the connection succeeded.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const std::filesystem::path& output_folder) {
  // The counter and the pid together keep names apart across the children of one process and
  // across test processes sharing a folder, e.g. "redis-server-4321-2.out".
  static int started = 0;
  const std::string name = std::filesystem::path(argv.front()).filename().string() + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++started);
  output_file_ = output_folder / (name + ".out");
  errors_file_ = output_folder / (name + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Mode 0600 applies only when the output files are created; O_TRUNC empties a file left from an
  // earlier run.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_file_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // argv is taken by value, so data() gives writable char pointers that live until the spawn
  // returns.
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  // posix_spawnp searches PATH when the program name has no slash. It returns an error number
  // instead of setting errno, which is why strerror takes `error`.
  const int error = posix_spawnp(&pid_, args.front(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = 0;
    throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(error));
  }
}

// pid_ is 0 once wait or running has reaped the child, so nothing is signalled twice.
ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);  // a stopped child cannot die until it runs again
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

// Blocks until the child ends. The raw wait status is returned, to be read with WIFEXITED and the
// like, and it is 0 when there is no child.
int ChildProcess::wait() {
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = 0;
  return status;
}

// A child that has ended is reaped here and pid_ is cleared, so a later wait returns 0 at once.
bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = 0;
    return false;
  }
  return true;
}

std::string ChildProcess::output() const { return read_all(output_file_); }
std::string ChildProcess::errors() const { return read_all(errors_file_); }

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds limit) const {
  return wait_for_text(output_file_, text, limit);
}

bool ChildProcess::wait_for_errors(std::string_view text, std::chrono::milliseconds limit) const {
  return wait_for_text(errors_file_, text, limit);
}

// Port 0 lets the kernel choose, and getsockname reads its choice. The socket is closed before
// returning, so the port is only likely to stay free.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The sbin folders are searched after PATH, or after "/usr/bin:/bin" when PATH is unset. Empty
// entries, as in "/a::/b", are skipped, and the first executable match wins.
std::string find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Servers such as haproxy live in sbin, which an ordinary PATH may lack.
  std::stringstream folders(std::string(path != nullptr ? path : "/usr/bin:/bin") +
                            ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Uses the same 10 ms polling as wait_for_text, trying a connection each time.
bool wait_for_listener(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!can_connect(port)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace updater::server::testing
