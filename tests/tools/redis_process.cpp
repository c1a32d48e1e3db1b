#include "tests/tools/redis_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/update_server/redis_connection.h"

namespace updater::server::testing {
namespace {

using namespace std::chrono_literals;

// Whether Redis on `port` answers PING.
bool answers(int port) {
  // Opens a new connection on every call, with 500 ms allowed for connecting and for the PING. Any
  // SessionStoreError counts as no answer.
  try {
    RedisConnection connection(RedisAddress{"127.0.0.1", port, 0}, 500ms);
    connection.command({"PING"}, 500ms);
    return true;
  } catch (const SessionStoreError&) {
    return false;
  }
}

}  // namespace

std::string RedisProcess::program() { return find_program("redis-server"); }

// Tries up to five ports, each one new from free_loopback_port.
RedisProcess::RedisProcess(std::filesystem::path folder) : folder_(std::move(folder)) {
  // Another program may take the chosen port first; then another is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_on(free_loopback_port())) return;
  }
  throw std::runtime_error("redis-server did not start on a loopback port");
}

RedisProcess::~RedisProcess() { stop(); }

// The loop ends early if the child exits, for example when the port is taken. Resetting process_
// then kills and reaps whatever is left.
bool RedisProcess::start_on(int port) {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{program(), "--port", std::to_string(port), "--bind", "127.0.0.1",
                               "--save", "", "--appendonly", "no", "--dir", folder_.string(),
                               "--logfile", ""},
      folder_);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && process_->running()) {
    if (answers(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  process_.reset();
  return false;
}

// SIGCONT comes first so that a paused server can act on SIGTERM; wait blocks until it exits.
void RedisProcess::stop() {
  if (!process_) return;
  process_->signal(SIGCONT);
  process_->signal(SIGTERM);
  process_->wait();
  process_.reset();
}

// SIGKILL takes effect even on a stopped process, so no SIGCONT is needed.
void RedisProcess::kill() {
  if (!process_) return;
  process_->signal(SIGKILL);
  process_->wait();
  process_.reset();
}

// Each start_on may itself take up to 10 s, so the whole retry can run past the 10 s deadline
// before it throws.
void RedisProcess::start() {
  if (process_) return;
  // The port was ours a moment ago; while the old socket lingers, try again.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!start_on(port_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("redis-server did not start again on port " + std::to_string(port_));
    }
  }
}

void RedisProcess::pause() const {
  if (process_) process_->signal(SIGSTOP);
}

void RedisProcess::resume() const {
  if (process_) process_->signal(SIGCONT);
}

}  // namespace updater::server::testing
