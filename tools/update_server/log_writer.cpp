#include "tools/update_server/log_writer.h"

#include <unistd.h>

#include <cerrno>

namespace updater::server {
namespace {

// Writes all of `text`; gives up at the first error other than an
// interruption, since a log that cannot be written must not stop a request.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void LogWriter::write_line(std::string_view line) {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return buffered_.size() < kMaxBuffered; });
  buffered_.append(line);
  buffered_ += '\n';
  if (writing_) return;  // the thread that is writing takes this line too
  writing_ = true;
  while (!buffered_.empty()) {
    // The two buffers change places, so both keep their capacity.
    writing_batch_.clear();
    writing_batch_.swap(buffered_);
    lock.unlock();
    drained_.notify_all();
    write_all(fd_, writing_batch_);
    lock.lock();
  }
  writing_ = false;
}

}  // namespace updater::server
