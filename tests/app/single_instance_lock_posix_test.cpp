/*
 * Tests the single-instance guard on POSIX by forking child processes that each build a
 * SingleInstanceLock, try to acquire it and report the result over a pipe. The tests check that a
 * second copy is refused while one holds the guard, and that the guard is freed when its holder is
 * killed. They also check that exactly one of eight copies started together wins, and that a
 * program spawned by the holder does not keep the guard. When the lock file or runtime folder
 * cannot be used, every copy runs. The remaining tests check how temp_folder and open_runtime_dir
 * pick the folder and refuse an unsafe fallback.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime_dir_posix.h"
#include "app/single_instance_lock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

// posix_spawn below hands this environment to /bin/sleep unchanged.
extern char** environ;

namespace updater {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// acquired() gives up after ten seconds and reports nullopt.
constexpr int kReplyTimeoutMs = 10000;

struct Pipe {
  Pipe() {
    std::array<int, 2> fds{};
    // fork still copies both ends, but O_CLOEXEC closes them in any program started with exec, so
    // a spawned /bin/sleep keeps no pipe end open.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Another copy of the program, as far as the guard is concerned: a child
// process that takes the guard, reports whether it got it, and then holds it
// until it is killed. With a `start` pipe it first waits until the pipe's
// last writer has closed it, so that several copies can start at once.
class GuardProcess {
 public:
  // The child never returns from run_child, so only the parent reaches the line after it.
  explicit GuardProcess(std::u16string name, Pipe* start = nullptr) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) run_child(name, start);
    // The parent drops its copy of the write end, so a child that dies before answering leaves the
    // read end at EOF and acquired() returns nullopt at once instead of waiting the full timeout.
    reply_.write_end = UniqueFd();
  }
  // Killing in the destructor makes sure no child, and no guard it holds, outlives the test.
  ~GuardProcess() { kill_now(); }
  GuardProcess(const GuardProcess&) = delete;
  GuardProcess& operator=(const GuardProcess&) = delete;

  // True when the copy got the guard, false when it was refused; nullopt when
  // it sent no answer in time.
  std::optional<bool> acquired() {
    // The answer is cached because the child writes only one byte; a second read would wait out
    // the timeout and report nullopt.
    if (!answer_) {
      pollfd ready{reply_.read_end.get(), POLLIN, 0};
      char byte = 0;
      // poll also reports 1 on a hang-up, but read then returns 0, so the answer stays unset.
      if (::poll(&ready, 1, kReplyTimeoutMs) == 1 && ::read(reply_.read_end.get(), &byte, 1) == 1) {
        // Any byte other than '1' counts as a refusal.
        answer_ = byte == '1';
      }
    }
    return answer_;
  }

  // The copy ends the hard way, as with kill -9; nothing of it runs on the way out.
  void kill_now() {
    // pid_ is -1 after the first call, so the destructor does nothing after an explicit kill_now.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // The child is reaped, retrying on EINTR, so it has surely ended before the caller starts the
    // next copy.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  // Runs only in the forked child and never returns: it either calls _exit or pauses until it is
  // killed.
  [[noreturn]] void run_child(const std::u16string& name, Pipe* start) {
    if (start != nullptr) {
      // The child closes its own copy of the write end; otherwise it would be a writer itself and
      // its read would never see EOF.
      start->write_end = UniqueFd();
      char byte = 0;
      // The loop ends on EOF, once the parent and every child have closed the write end, or on a
      // read error.
      while (::read(start->read_end.get(), &byte, 1) > 0) {
      }
    }
    SingleInstanceLock guard(name);
    const char answer = guard.acquire() ? '1' : '0';
    // If the reply cannot be written, the child exits and the parent sees EOF, which means no
    // answer.
    if (::write(reply_.write_end.get(), &answer, 1) != 1) ::_exit(2);
    // Pausing keeps the process, and with it the guard, alive until SIGKILL.
    for (;;) ::pause();
  }

  // -1 means no child to kill; 0 only inside the child.
  pid_t pid_ = -1;
  // The parent reads from this pipe and the child writes its single answer byte into it.
  Pipe reply_;
  std::optional<bool> answer_;
};

// Each test gets a fresh runtime folder through XDG_RUNTIME_DIR, so its lock file never meets one
// from another run.
class InstanceGuardTest : public ::testing::Test {
 protected:
  TempDir runtime_dir;
  ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime_dir.path().c_str()};
  std::u16string name = kInstanceGuardName;
};

TEST_F(InstanceGuardTest, SecondCopyIsRefusedWhileTheFirstHoldsTheGuard) {
  GuardProcess first(name);
  ASSERT_EQ(first.acquired(), true);
  GuardProcess second(name);
  EXPECT_EQ(second.acquired(), false);

  // The test process itself is refused too, and the lock file is a regular file in the runtime
  // folder.
  SingleInstanceLock here(name);
  EXPECT_FALSE(here.acquire());
  EXPECT_TRUE(fs::is_regular_file(runtime_dir.path() / "Velmora_2001_Update"));
}

TEST_F(InstanceGuardTest, StartAfterTheHolderWasKilledRuns) {
  GuardProcess first(name);
  ASSERT_EQ(first.acquired(), true);
  // kill_now waits for the child to be reaped, so the guard is already free when the next copy
  // starts.
  first.kill_now();

  GuardProcess next(name);
  EXPECT_EQ(next.acquired(), true);
}

TEST_F(InstanceGuardTest, OfSeveralCopiesStartedAtOnceExactlyOneRuns) {
  Pipe start;
  std::vector<std::unique_ptr<GuardProcess>> copies;
  // All eight children block on the start pipe while the parent still holds its write end.
  for (int i = 0; i < 8; ++i) copies.push_back(std::make_unique<GuardProcess>(name, &start));
  start.write_end = UniqueFd();  // every copy goes now

  int running = 0;
  for (auto& copy : copies) {
    const std::optional<bool> acquired = copy->acquired();
    // Every copy must answer; a silent copy would make the count meaningless.
    ASSERT_TRUE(acquired.has_value());
    running += *acquired ? 1 : 0;
  }
  EXPECT_EQ(running, 1);
}

TEST_F(InstanceGuardTest, ProgramsStartedByTheHolderDoNotKeepTheGuard) {
  // The holder takes the guard, starts a long-running program (as the updater
  // starts the browser), reports its pid and ends; the program stays.
  Pipe report;
  // The holder is a forked child that ends normally with _exit, unlike GuardProcess, which is
  // always killed.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    SingleInstanceLock guard(name);
    // Exit codes 3, 4 and 5 name the step that failed; the parent accepts only 0.
    if (!guard.acquire()) ::_exit(3);
    pid_t sleeper = -1;
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    if (::posix_spawn(&sleeper, program, nullptr, nullptr, argv, environ) != 0) ::_exit(4);
    if (::write(report.write_end.get(), &sleeper, sizeof sleeper) != sizeof sleeper) ::_exit(5);
    ::_exit(0);
  }
  // Closing the parent's write end makes the read below return 0 instead of blocking if the holder
  // dies before reporting.
  report.write_end = UniqueFd();
  pid_t sleeper = -1;
  ASSERT_EQ(::read(report.read_end.get(), &sleeper, sizeof sleeper),
            static_cast<ssize_t>(sizeof sleeper));
  int status = 0;
  // The holder must have fully ended, leaving only the sleeper, before the next copy tries the
  // guard.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  GuardProcess next(name);
  EXPECT_EQ(next.acquired(), true);
  ::kill(sleeper, SIGKILL);
}

// what names the case in test output; prepare builds the unusable folder.
struct RunsAnywayCase {
  const char* what;
  // Prepares the runtime folder; returns the value for XDG_RUNTIME_DIR.
  std::string (*prepare)(const fs::path& runtime_dir);
};

// Lets gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const RunsAnywayCase& c, std::ostream* os) { *os << c.what; }

class GuardRunsAnywayTest : public ::testing::TestWithParam<RunsAnywayCase> {};

// With an unusable lock, acquire returns true for both copies, so the program runs rather than
// refusing to start.
TEST_P(GuardRunsAnywayTest, EveryCopyRuns) {
  TempDir runtime_dir;
  ScopedEnv xdg("XDG_RUNTIME_DIR", GetParam().prepare(runtime_dir.path()).c_str());

  GuardProcess first(kInstanceGuardName);
  EXPECT_EQ(first.acquired(), true);
  GuardProcess second(kInstanceGuardName);
  EXPECT_EQ(second.acquired(), true);
}

INSTANTIATE_TEST_SUITE_P(
    UnusableLock, GuardRunsAnywayTest,
    ::testing::Values(RunsAnywayCase{"DirectorySquatsTheName",
                                     [](const fs::path& dir) {
                                       // A directory takes the lock file's name, so no file can be
                                       // opened there.
                                       fs::create_directory(dir / "Velmora_2001_Update");
                                       return dir.string();
                                     }},
                      RunsAnywayCase{"FifoSquatsTheName",
                                     [](const fs::path& dir) {
                                       // A FIFO takes the lock file's name.
                                       if (::mkfifo((dir / "Velmora_2001_Update").c_str(), 0600) !=
                                           0) {
                                         throw std::runtime_error("mkfifo failed");
                                       }
                                       return dir.string();
                                     }},
                      RunsAnywayCase{"RuntimeFolderMissing",
                                     [](const fs::path& dir) { return (dir / "gone").string(); }}),
    [](const auto& test) { return std::string(test.param.what); });

// Without XDG_RUNTIME_DIR, the lock lives in runtime-<euid> under TMPDIR; with euid 1000 it is
// tmp/runtime-1000/<file_name>.
TEST(InstanceGuardFallbackTest, WithoutXdgRuntimeDirTheUsersTmpFolderHoldsTheLock) {
  ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
  // A temporary folder and a name of this test's own, so that a real copy of
  // the updater neither disturbs the test nor is disturbed by it.
  const TempDir tmp;
  const ScopedEnv own_tmp("TMPDIR", tmp.path().string());
  // The pid in the name keeps parallel runs of this test apart.
  const std::string file_name = "brindlow-guard-test-" + std::to_string(::getpid());
  const std::u16string name(file_name.begin(), file_name.end());
  const fs::path folder = tmp.path() / ("runtime-" + std::to_string(::geteuid()));
  const fs::path lock_file = folder / file_name;

  {
    // The block ends the guard's lifetime before the lock file is removed.
    SingleInstanceLock guard(name);
    ASSERT_TRUE(guard.acquire());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(fs::is_regular_file(lock_file));

    GuardProcess second(name);
    EXPECT_EQ(second.acquired(), false);
  }
  fs::remove(lock_file);
}

// Each case pairs a TMPDIR value with the folder expected; anything but an absolute path to an
// existing folder yields /tmp.
TEST(TempFolderTest, TmpdirIsTakenOnlyWhenItNamesAnAbsoluteFolder) {
  const TempDir tmp;
  const std::string file = tmp.write_file("plain").string();
  const std::string missing = (tmp.path() / "gone").string();
  struct Case {
    const char* tmpdir;
    fs::path folder;
  };
  const Case cases[] = {
      {tmp.path().c_str(), tmp.path()}, {nullptr, "/tmp"},         {"", "/tmp"},
      {"relative/tmp", "/tmp"},         {missing.c_str(), "/tmp"}, {file.c_str(), "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir == nullptr ? "(unset)" : c.tmpdir);
    const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_folder(), c.folder);
  }
}

// The folder used when XDG_RUNTIME_DIR is not set lies where anyone can
// write; only a real folder of the user's own is accepted.
class RuntimeDirTest : public ::testing::Test {
 protected:
  TempDir parent;
  fs::path fallback = parent.path() / ("runtime-" + std::to_string(::geteuid()));

  // Returns 0 when fstat fails; comparing inodes shows whether two handles name the same folder.
  static ino_t inode_of(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
  }
  static ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
};

// Passing nullptr as the XDG value forces the fallback under parent.
TEST_F(RuntimeDirTest, MissingFallbackIsCreatedPrivate) {
  const UniqueFd dir = open_runtime_dir(nullptr, parent.path());
  ASSERT_TRUE(dir.valid());
  struct stat info {};
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The 07777 mask also checks that no setuid, setgid or sticky bit is set.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(inode_of(dir.get()), info.st_ino);
}

TEST_F(RuntimeDirTest, AFallbackOthersMayEnterIsMadePrivate) {
  ASSERT_EQ(::mkdir(fallback.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask, so chmod makes sure the folder really starts group- and
  // world-readable.
  ASSERT_EQ(::chmod(fallback.c_str(), 0755), 0);
  ASSERT_TRUE(open_runtime_dir(nullptr, parent.path()).valid());
  struct stat info {};
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// An absolute XDG value is used as it stands; an empty or relative one falls back to
// parent/runtime-<euid>.
TEST_F(RuntimeDirTest, XdgRuntimeDirIsUsedOnlyWhenAbsolute) {
  TempDir xdg;
  EXPECT_EQ(inode_of(open_runtime_dir(xdg.path().c_str(), parent.path()).get()),
            inode_of(xdg.path()));

  for (const char* unusable : {"", "relative/runtime"}) {
    SCOPED_TRACE(unusable);
    const UniqueFd dir = open_runtime_dir(unusable, parent.path());
    ASSERT_TRUE(dir.valid());
    EXPECT_EQ(inode_of(dir.get()), inode_of(fallback));
  }
}

TEST_F(RuntimeDirTest, FallbackThatIsNoRealFolderOfTheUserIsRefused) {
  TempDir elsewhere;
  struct Case {
    const char* what;
    void (*squat)(const fs::path& fallback, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"link to a folder",
       [](const fs::path& at, const fs::path& target) {
         fs::create_directory_symlink(target, at);
       }},
      {"plain file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "squatter"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.squat(fallback, elsewhere.path());
    EXPECT_FALSE(open_runtime_dir(nullptr, parent.path()).valid());
    // The squatter is removed so that the next case starts with no fallback path at all.
    fs::remove(fallback);
  }
}

TEST_F(RuntimeDirTest, FallbackOwnedBySomeoneElseIsRefused) {
  // Only root can chown a folder to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  // Hands the folder to a uid and gid other than root.
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(open_runtime_dir(nullptr, parent.path()).valid());
}

}  // namespace
}  // namespace updater
