#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace updater::server::testing {

// A program started by a test, its standard output and error each kept in a
// file. It is killed and reaped when the object goes, also when stopped.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& output_folder);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;
  // Waits for the end and returns the wait status.
  int wait();
  bool running();

  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far
  // Waits until standard output (or error) holds `text`; false after `limit`.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_errors(std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  pid_t pid_ = 0;
  std::filesystem::path output_file_;
  std::filesystem::path errors_file_;
};

// A loopback TCP port that was free a moment ago. A program told to listen
// on it may still find it taken: callers retry with another one.
int free_loopback_port();

// The full path of `program` from PATH, /usr/sbin or /sbin; empty when none
// has it.
std::string find_program(const std::string& program);

// Waits until something accepts connections on 127.0.0.1:`port`.
bool wait_for_listener(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace updater::server::testing
