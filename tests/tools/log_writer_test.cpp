// The server's log writer: lines from many threads arrive whole, each once,
// in each thread's order; none waits for the reader, and a stalled reader
// loses lines that are counted and then reported.
#include "tools/update_server/log_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/files/unique_fd.h"

namespace updater::server {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe(fds.data()) != 0) throw std::runtime_error("cannot make a pipe");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Everything the pipe holds until its write end is closed.
std::string read_all(int fd) {
  std::string text;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Every 500th line is longer than a pipe takes in one piece.
std::size_t padding_of_line(int i) {
  return i % 500 == 0 ? 10000 : static_cast<std::size_t>(i % 40);
}

TEST(LogWriterTest, LinesOfManyThreadsArriveWholeOnceAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 3000;
  Pipe pipe = make_pipe();
  std::string received;
  std::thread reader([&] { received = read_all(pipe.read_end.get()); });
  {
    // Room for every line, so that a slow reader loses none here.
    LogWriter writer(pipe.write_end.get(), 64 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          writer.write_line(std::to_string(t) + " " + std::to_string(i) + " " +
                            std::string(padding_of_line(i), static_cast<char>('a' + t)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  pipe.write_end.reset();
  reader.join();

  std::map<int, int> next_of_thread;
  std::istringstream lines(received);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int t = -1;
    int i = -1;
    std::string padding;
    fields >> t >> i;
    std::getline(fields, padding);
    ASSERT_TRUE(t >= 0 && t < kThreads) << "line " << count << " garbled: " << line.substr(0, 80);
    EXPECT_EQ(i, next_of_thread[t]++) << "thread " << t << " out of order";
    EXPECT_EQ(padding, " " + std::string(padding_of_line(i), static_cast<char>('a' + t)))
        << "line " << t << " " << i << " interleaved with another";
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLinesEach);
  EXPECT_TRUE(received.ends_with('\n'));
}

TEST(LogWriterTest, LineIsWrittenByTheTimeFlushReturns) {
  Pipe pipe = make_pipe();
  ASSERT_EQ(::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK), 0);
  LogWriter writer(pipe.write_end.get());
  for (const std::string line : {"first line", "second line"}) {
    writer.write_line(line);
    writer.flush();
    std::array<char, 64> chunk{};
    const ssize_t got = ::read(pipe.read_end.get(), chunk.data(), chunk.size());
    ASSERT_GT(got, 0) << "\"" << line << "\" was held back";
    EXPECT_EQ(std::string(chunk.data(), static_cast<std::size_t>(got)), line + "\n");
  }
}

TEST(LogWriterTest, LineAddedWhileTheReaderStallsReturnsAtOnceAndIsWrittenLater) {
  Pipe pipe = make_pipe();
  const int capacity = ::fcntl(pipe.read_end.get(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  LogWriter writer(pipe.write_end.get());
  const std::string long_line(static_cast<std::size_t>(capacity) * 2, 'x');
  std::thread first([&] { writer.write_line(long_line); });
  // Once the pipe is full, the first thread is inside its write.
  int queued = 0;
  while (queued < capacity) {
    ASSERT_EQ(::ioctl(pipe.read_end.get(), FIONREAD, &queued), 0);
    std::this_thread::yield();
  }
  writer.write_line("second");  // returns at once: the writer's thread writes it
  std::string received;
  std::thread reader([&] { received = read_all(pipe.read_end.get()); });
  first.join();
  writer.flush();
  pipe.write_end.reset();  // the writer writes nothing more after this
  reader.join();
  // Compared by size and ending: a failure would print 128 KiB otherwise.
  EXPECT_EQ(received.size(), long_line.size() + std::string_view("\nsecond\n").size());
  EXPECT_TRUE(received.starts_with(long_line + "\n")) << "the long line is not whole";
  EXPECT_TRUE(received.ends_with("\nsecond\n")) << "the second line was held back";
}

// A reader that takes nothing for a while: writing never waits for it, the
// lines beyond the buffer are dropped, and the first thing written once it
// reads again says how many.
TEST(LogWriterTest, AStalledReaderCostsLinesThatAreCountedNotTime) {
  Pipe pipe = make_pipe();
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  constexpr int kLines = 20000;
  std::string received;
  std::uint64_t dropped = 0;
  {
    LogWriter writer(pipe.write_end.get(), 8192);
    std::atomic<bool> written{false};
    std::thread logging([&] {
      for (int i = 0; i < kLines; ++i) writer.write_line("line " + std::to_string(i));
      written = true;
    });
    // With nobody reading, the writing still ends; a writer that waited for
    // the reader would never get there (the test reads after 10 s anyway,
    // so that it cannot hang).
    for (int i = 0; i < 1000 && !written; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(written) << "writing a line waited for the stalled reader";
    std::thread reader([&] { received = read_all(pipe.read_end.get()); });
    logging.join();
    writer.flush();
    writer.write_line("after");
    writer.flush();
    dropped = writer.dropped();
    pipe.write_end.reset();
    reader.join();
  }
  ASSERT_GT(dropped, 0U);
  // The lines that went out are whole and in order, each gap followed by a
  // count; every line is either there or counted.
  std::istringstream lines(received);
  std::string line;
  int next = 0;
  int kept = 0;
  std::uint64_t counted_total = 0;
  bool counted = false;
  const std::string count_text = " line(s) dropped while the log's reader did not keep up";
  while (std::getline(lines, line)) {
    if (const std::size_t at = line.find(" log: "); at != std::string::npos) {
      EXPECT_THAT(line, ::testing::EndsWith(count_text));
      counted_total += std::stoull(line.substr(at + 6));
      counted = true;
      continue;
    }
    if (line == "after") {
      EXPECT_TRUE(counted) << "the count came after the next line";
      continue;
    }
    const int i = std::stoi(line.substr(5));
    EXPECT_GE(i, next) << "out of order";
    next = i + 1;
    ++kept;
  }
  EXPECT_EQ(counted_total, dropped);
  EXPECT_TRUE(counted);
  EXPECT_EQ(static_cast<std::uint64_t>(kept) + dropped, static_cast<std::uint64_t>(kLines));
}

}  // namespace
}  // namespace updater::server
