#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace updater::server {

// Writes whole log lines to a file descriptor (standard error, which is
// journald or a pipe) without ever holding up the thread that logs. A line
// goes into a bounded buffer under a short lock; a thread of its own writes
// the buffer out in order. While the reader stalls and the buffer is full,
// new lines are dropped and counted, and once the reader takes lines again
// the first thing written is a line saying how many were dropped.
class LogWriter {
 public:
  static constexpr std::size_t kDefaultBuffer = 1 << 20;

  explicit LogWriter(int fd, std::size_t max_buffered = kDefaultBuffer);
  // Writes out what is buffered, waiting at most a second for a stalled reader.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // `line` without its line break. Never blocks on the reader and never
  // throws for a log that cannot be written: the requests go on without it.
  void write_line(std::string_view line);
  // Waits until every line added so far is written (or dropped).
  void flush();
  // Lines dropped so far.
  std::uint64_t dropped() const;

 private:
  void run();
  // Writes `text`; false once it gives up (an error, or stop with the reader stalled).
  bool write_out(std::string_view text);

  const int fd_;
  const std::size_t max_buffered_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::string buffered_;
  std::string batch_;  // only the writing thread touches it
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_unreported_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is set up
};

}  // namespace updater::server
