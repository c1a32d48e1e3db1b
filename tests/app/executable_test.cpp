// The real executable, started as a player or a support script starts it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/runtime_dir_posix.h"
#include "app/single_instance_lock.h"
#include "protocol/text/utf8.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `command` through the shell in a fresh folder, killed after 20 s.
Finished run(const std::string& environment, const std::string& program,
             const std::string& args = {}) {
  TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path err = dir.path() / "err";
  const std::string command = "cd '" + dir.path().string() + "' && env " + environment +
                              " timeout -s KILL 20 '" + program + "' " + args + " >'" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  Finished result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

constexpr char kNoDisplay[] = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

TEST(ExecutableTest, VersionPrintsTheVersionRecordWithoutADisplay) {
  const Finished result = run(kNoDisplay, UPDATER_EXECUTABLE, "--version");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("brindlow_update 1.0.1.1\n"));
  EXPECT_THAT(result.out, HasSubstr("FileVersion 1.0.1.1\n"));
  EXPECT_THAT(result.out, HasSubstr("ProductVersion 1.0.1.1\n"));
  EXPECT_THAT(result.out, HasSubstr("Japanese (0x0411), code page 932"));
  EXPECT_EQ(result.err, "");
}

TEST(ExecutableTest, WithoutADisplayItSaysSoInOneLineAndExitsOne) {
  const Finished result = run(kNoDisplay, UPDATER_EXECUTABLE);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "brindlow_update: no display to show the window on: neither DISPLAY nor "
            "WAYLAND_DISPLAY is set\n");
  EXPECT_EQ(result.out, "");
}

TEST(ExecutableTest, MissingRuntimeFolderVariableGivesNoWarning) {
  // This test holds the guard, so the copy it starts is refused and ends at
  // once without asking any server. It is the loopback copy of the program
  // all the same, so nothing could leave the machine either way. The guard's
  // folder lies in a temporary folder of the test's own (TMPDIR, which the
  // copy inherits), so an updater running elsewhere on the machine holds no
  // guard there.
  const TempDir tmp;
  const ScopedEnv own_tmp("TMPDIR", tmp.path().string());
  const ScopedEnv no_runtime_dir("XDG_RUNTIME_DIR", nullptr);
  SingleInstanceLock held;
  ASSERT_TRUE(held.acquire());
  ASSERT_TRUE(std::filesystem::is_regular_file(fallback_runtime_dir(tmp.path()) /
                                               std::u16string(kInstanceGuardName)));
  SingleInstanceLock second;
  if (second.acquire()) GTEST_SKIP() << "no usable runtime folder for the guard here";

  const Finished result =
      run("-u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen",
          UPDATER_LOOPBACK_EXECUTABLE);
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.err, Not(HasSubstr("XDG_RUNTIME_DIR")));
}

// A player's start without XDG_RUNTIME_DIR: what TMPDIR, USER, LOGNAME and
// HOME say, and whether the variable is missing, empty or relative.
struct RuntimeSetUp {
  const char* name;
  const char* tmpdir_kind;  // see no_runtime_dir_run.sh
  const char* environment;  // the rest of the player's environment
  const char* parent;       // where the one folder of ours belongs
};

constexpr RuntimeSetUp kRuntimeSetUps[] = {
    {"OwnTmpdir", "own", "USER=nobody LOGNAME=nobody HOME=/tmp/game", "/tmp/own"},
    {"NoTmpdir", "unset", "USER=nobody LOGNAME=nobody HOME=/tmp/game", "/tmp"},
    {"EmptyVariable", "own", "XDG_RUNTIME_DIR= USER=nobody LOGNAME=nobody", "/tmp/own"},
    {"RelativeVariable", "unset", "XDG_RUNTIME_DIR=run USER=nobody", "/tmp"},
    {"TmpdirMissing", "missing", "USER=nobody LOGNAME=nobody", "/tmp"},
    {"TmpdirRelative", "relative", "USER=nobody", "/tmp"},
    {"TmpdirNotWritable", "unwritable", "USER=nobody LOGNAME=nobody", "/tmp"},
    {"NoUserNoHome", "own", "HOME=/tmp/no-such-home", "/tmp/own"},
    {"OtherUserNameNoHome", "unset", "USER=root LOGNAME=root HOME=/tmp/no-such-home", "/tmp"},
};

void PrintTo(const RuntimeSetUp& set_up, std::ostream* out) { *out << set_up.name; }

class NoRuntimeDirTest : public ::testing::TestWithParam<RuntimeSetUp> {};

TEST_P(NoRuntimeDirTest, OneFolderOfOursNoWarningAndTheRefusedCopySaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting the program as another user needs root";
  if (std::system("unshare --mount --net true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount and network namespace can be made here";
  }
  const RuntimeSetUp& set_up = GetParam();
  // Outside /tmp, which the run replaces with a folder of its own.
  const std::filesystem::path out = std::filesystem::path(UPDATER_TEST_SCRATCH) / set_up.name;
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  const std::string command = std::string("unshare --mount --net bash '") +
                              UPDATER_NO_RUNTIME_DIR_RUN + "' '" + UPDATER_LOOPBACK_EXECUTABLE +
                              "' '" + out.string() + "' " + set_up.tmpdir_kind + " " +
                              set_up.environment;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::string ours = std::string(set_up.parent) + "/runtime-65534";
  EXPECT_EQ(slurp(out / "left"), ours + "\n" + ours + "/" + to_utf8(kInstanceGuardName) + "\n");
  const std::string first = slurp(out / "first.err");
  EXPECT_THAT(first, StartsWith("brindlow_update: base URL query failed: "));
  EXPECT_THAT(first, Not(HasSubstr("QStandardPaths")));
  EXPECT_EQ(slurp(out / "second.status"), "0\n");
  EXPECT_EQ(slurp(out / "second.err"), kAnotherCopyRunning);
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(SetUps, NoRuntimeDirTest, ::testing::ValuesIn(kRuntimeSetUps),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace updater
