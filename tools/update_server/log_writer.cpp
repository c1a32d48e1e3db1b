/*
 * Moves log lines from any thread to one writer thread. write_line appends to buffered_ under
 * mutex_ and wakes run(). run() swaps that buffer out and writes it through write_out with the
 * lock released, so loggers never wait on the descriptor. Lines dropped meanwhile are reported in
 * one line ahead of the next batch, and flush() waits on idle_ until nothing is buffered, pending
 * or being written.
 */
#include "tools/update_server/log_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "tools/update_server/request_log.h"

namespace updater::server {
namespace {

// A write of at most this much never blocks once poll(2) says a pipe is
// writable, so the writer can notice a stop while the reader stalls.
constexpr std::size_t kChunk = PIPE_BUF;
// How long write_out keeps polling a stalled reader once a stop has been asked for.
constexpr auto kStopWait = std::chrono::seconds(1);

std::string dropped_line(std::uint64_t count) {
  return format_event_log("log: " + std::to_string(count) +
                          " line(s) dropped while the log's reader did not keep up") +
         "\n";
}

}  // namespace

LogWriter::LogWriter(int fd, std::size_t max_buffered)
    : fd_(fd), max_buffered_(max_buffered), thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogWriter::write_line(std::string_view line) {
  {
    const std::lock_guard lock(mutex_);
    // A line that would pass the cap is dropped only when something is already buffered, so a
    // single line longer than the whole cap still goes out.
    if (buffered_.size() + line.size() + 1 > max_buffered_ && !buffered_.empty()) {
      ++dropped_;
      ++dropped_unreported_;
      return;
    }
    buffered_.append(line);
    buffered_ += '\n';
  }
  wake_.notify_one();
}

void LogWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return buffered_.empty() && dropped_unreported_ == 0 && !writing_; });
}

std::uint64_t LogWriter::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

void LogWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !buffered_.empty() || dropped_unreported_ > 0; });
    // Reached only on a stop with nothing left, so lines buffered before the stop are written
    // first.
    if (buffered_.empty() && dropped_unreported_ == 0) return;  // stopping, all written
    // The two buffers change places, so both keep their capacity.
    batch_.clear();
    batch_.swap(buffered_);
    const std::uint64_t dropped = std::exchange(dropped_unreported_, 0);
    writing_ = true;
    lock.unlock();
    // The drop notice precedes the batch; if the notice fails, the batch is not tried.
    const bool written = (dropped == 0 || write_out(dropped_line(dropped))) && write_out(batch_);
    lock.lock();
    writing_ = false;
    if (!written && stopping_) return;
    idle_.notify_all();
  }
}

bool LogWriter::write_out(std::string_view text) {
  const auto give_up = std::chrono::steady_clock::now() + kStopWait;
  while (!text.empty()) {
    pollfd ready{fd_, POLLOUT, 0};
    // The 100 ms timeout makes the loop look at stopping_ regularly even while the reader stalls.
    const int polled = ::poll(&ready, 1, 100);
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0 || (ready.revents & POLLOUT) == 0) {
      if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
      bool stopping = false;
      {
        const std::lock_guard lock(mutex_);
        stopping = stopping_;
      }
      // The one-second limit counts only during a stop; otherwise the writer keeps waiting on the
      // reader.
      if (stopping && std::chrono::steady_clock::now() > give_up) return false;
      continue;
    }
    const ssize_t written = ::write(fd_, text.data(), std::min(text.size(), kChunk));
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return false;  // a log that cannot be written must not stop a request
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace updater::server
