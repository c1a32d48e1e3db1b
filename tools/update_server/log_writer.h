#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace updater::server {

// Writes whole log lines to a file descriptor (standard error) from many
// listener threads. A line is added to a buffer under a short lock; a thread
// that finds no write under way writes out everything buffered, and goes on
// until the buffer is empty. Under load one write(2) thus carries the lines
// of many requests, and no thread waits for the lock while another is inside
// a write. Lines keep their order and never interleave, and none is held
// back: each is written before write_line() returns or by the thread that is
// writing at that moment.
class LogWriter {
 public:
  explicit LogWriter(int fd) : fd_(fd) {}
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // `line` without its line break. Never throws for a log that cannot be
  // written: the requests go on without it.
  void write_line(std::string_view line);

 private:
  // A slow reader makes the writers wait here rather than the buffer grow.
  static constexpr std::size_t kMaxBuffered = 1 << 20;

  int fd_;
  std::mutex mutex_;
  std::condition_variable drained_;
  std::string buffered_;
  std::string writing_batch_;  // only the writing thread touches it
  bool writing_ = false;
};

}  // namespace updater::server
