#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/tools/child_process.h"

namespace updater::server::testing {

// A redis-server of the test's own on a loopback port chosen at run time,
// keeping nothing on disk. It can be stopped and started again on the same
// port, and paused (SIGSTOP) to play a Redis that accepts but never answers.
class RedisProcess {
 public:
  // Empty when redis-server is not installed.
  static std::string program();

  explicit RedisProcess(std::filesystem::path folder);
  ~RedisProcess();

  int port() const { return port_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  void stop();
  // Ends it at once (SIGKILL), as a crash would: its connections close with
  // their commands unanswered.
  void kill();
  // Starts it again on the same port and waits until it answers.
  void start();
  void pause() const;
  void resume() const;

 private:
  bool start_on(int port);

  std::filesystem::path folder_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace updater::server::testing
