#include "protocol/files/private_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "protocol/files/scratch_file.h"
#include "tests/support/file_permission_checks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using testing::CurrentDir;
using testing::FilePermissionChecks;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A game folder that the test may read but not write, as a game installed
// by the system is for a player; the user's runtime folder and temporary
// folder are the test's own. The folders are made before the test gives up
// its rights as root, if it has them.
class PrivateFolderTest : public ::testing::Test {
 protected:
  PrivateFolderTest() {
    fs::create_directory(game_);
    fs::create_directory(runtime_);
    fs::create_directory(temporary_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    in_game_.emplace(game_);
  }
  ~PrivateFolderTest() override {
    // Back to writable, so the temporary folder can go.
    std::error_code ignored;
    fs::permissions(game_, fs::perms::owner_all, fs::perm_options::replace, ignored);
  }

  void lock_game_folder() { fs::permissions(game_, fs::perms(0555), fs::perm_options::replace); }
  fs::path private_scratch(const char* name) const { return runtime_ / "brindlow_update" / name; }

  TempDir root_;
  const fs::path game_ = root_.path() / "game";
  const fs::path runtime_ = root_.path() / "runtime";
  const fs::path temporary_ = root_.path() / "tmp";
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.string()};
  ScopedEnv temporary_env_{"TMPDIR", temporary_.string()};
  std::optional<CurrentDir> in_game_;
};

TEST_F(PrivateFolderTest, AFolderThatRefusesNewFilesSendsThemToThePrivateFolder) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no write permission", [] {}},
      // Left by an earlier run as another user: it can be neither written
      // nor replaced, and the player can do nothing about it.
      {"a leftover file that cannot be written",
       [this] { fs::permissions(root_.write_file("game/sslurl.txt", "old"), fs::perms(0444)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(game_, fs::perms::owner_all, fs::perm_options::replace);
    c.prepare();
    lock_game_folder();
    FilePermissionChecks as_a_player;

    for (const char* answer : {"a longer first answer", "second"}) {
      std::unique_ptr<ScratchFile> file = create_scratch_file("sslurl.txt");
      EXPECT_EQ(file->path(), private_scratch("sslurl.txt"));
      file->write(answer);
      file->close();
      // The same name, truncated when it is made again.
      EXPECT_EQ(read_file_bytes(file->path()), answer);
    }
    EXPECT_EQ(mode_of(runtime_ / "brindlow_update"), 0700u);
    fs::remove(private_scratch("sslurl.txt"));
  }
}

TEST_F(PrivateFolderTest, AWritableFolderKeepsItsScratchFiles) {
  std::unique_ptr<ScratchFile> file = create_scratch_file("sid.txt");
  EXPECT_EQ(file->path(), fs::path("sid.txt"));
  file->write("S1");
  file->close();
  EXPECT_EQ(slurp(game_ / "sid.txt"), "S1");
  EXPECT_FALSE(fs::exists(runtime_ / "brindlow_update"));

  // A file that cannot be written, in a folder that can, is refused as before.
  fs::permissions(game_ / "sid.txt", fs::perms(0444));
  FilePermissionChecks as_a_player;
  EXPECT_THROW(create_scratch_file("sid.txt"), ScratchFileError);
  EXPECT_FALSE(fs::exists(runtime_ / "brindlow_update"));
}

// An entry planted under the scratch file's name is refused in a folder that
// the player may not write too, and never made a reason to go elsewhere.
TEST_F(PrivateFolderTest, APlantedEntryIsRefusedNotGoneAround) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* cause;
  };
  const Case cases[] = {
      {"link", [this] { fs::create_symlink(root_.path() / "victim.txt", game_ / "sslurl.txt"); },
       "it is a symbolic link"},
      {"FIFO", [this] { ASSERT_EQ(::mkfifo((game_ / "sslurl.txt").c_str(), 0600), 0); },
       "it is a FIFO"},
      {"FIFO nobody may open",
       [this] { ASSERT_EQ(::mkfifo((game_ / "sslurl.txt").c_str(), 0), 0); }, "Permission denied"},
      {"folder", [this] { fs::create_directory(game_ / "sslurl.txt"); }, "it is a folder"},
  };
  root_.write_file("victim.txt", "precious");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(game_, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove_all(game_ / "sslurl.txt");
    c.plant();
    lock_game_folder();
    FilePermissionChecks as_a_player;
    try {
      create_scratch_file("sslurl.txt");
      ADD_FAILURE() << "the planted entry was taken or gone around";
    } catch (const ScratchFileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot create scratch file \"sslurl.txt\" in " +
                                               fs::canonical(game_).string() + ": " + c.cause);
    }
    EXPECT_FALSE(fs::exists(private_scratch("sslurl.txt")));
    EXPECT_EQ(slurp(root_.path() / "victim.txt"), "precious");
  }
}

TEST_F(PrivateFolderTest, TheFolderIsMadeUnderTheRuntimeFolderElseTheTemporaryFolder) {
  EXPECT_EQ(private_folder(), runtime_ / "brindlow_update");
  EXPECT_EQ(mode_of(runtime_ / "brindlow_update"), 0700u);
  EXPECT_EQ(private_folder(), runtime_ / "brindlow_update");  // found again

  const fs::path per_user = temporary_ / ("brindlow_update-" + std::to_string(::geteuid()));
  for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/folder"}) {
    SCOPED_TRACE(runtime == nullptr ? "unset" : runtime);
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(private_folder(), per_user);
    EXPECT_EQ(mode_of(per_user), 0700u);
  }
}

// A folder that someone else could read, write or swap is not used, and the
// message says which folder and why.
TEST_F(PrivateFolderTest, AFolderOthersCouldReachIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> prepare;
    std::string cause;
  };
  const Case cases[] = {
      {"open to others",
       [](const fs::path& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms(0755));
       },
       "other users may enter it"},
      {"a link to a private folder",
       [this](const fs::path& folder) {
         fs::create_directory(root_.path() / "elsewhere");
         fs::permissions(root_.path() / "elsewhere", fs::perms(0700));
         fs::create_directory_symlink(root_.path() / "elsewhere", folder);
       },
       "it is a symbolic link"},
      {"a file", [this](const fs::path&) { root_.write_file("runtime/brindlow_update"); },
       "it is not a folder"},
      {"in a folder anyone may change",
       [this](const fs::path&) { fs::permissions(runtime_, fs::perms(0777)); },
       "other users may move things in " + runtime_.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = runtime_ / "brindlow_update";
    fs::remove_all(folder);
    fs::permissions(runtime_, fs::perms(0700));
    c.prepare(folder);
    try {
      private_folder();
      ADD_FAILURE() << "the folder was used";
    } catch (const ScratchFileError& error) {
      EXPECT_EQ(
          std::string(error.what()),
          "cannot use " + folder.string() + " as the private folder for scratch files: " + c.cause);
    }
  }

  // When the game folder refuses the file too, the message names both.
  lock_game_folder();
  FilePermissionChecks as_a_player;
  try {
    create_scratch_file("select.txt");
    ADD_FAILURE() << "the scratch file was made";
  } catch (const ScratchFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot create scratch file \"select.txt\" in " +
                                        fs::canonical(game_).string() +
                                        ": Permission denied; "
                                        "cannot use " +
                                        (runtime_ / "brindlow_update").string()));
  }
}

TEST_F(PrivateFolderTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  const fs::path folder = runtime_ / "brindlow_update";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0700));
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_THROW(
      {
        try {
          private_folder();
        } catch (const ScratchFileError& error) {
          EXPECT_THAT(error.what(), HasSubstr("it belongs to another user"));
          throw;
        }
      },
      ScratchFileError);
  // The runtime folder itself, when it is someone else's.
  fs::remove(folder);
  ASSERT_EQ(::chown(runtime_.c_str(), 65534, 65534), 0);
  EXPECT_THROW(private_folder(), ScratchFileError);
}

}  // namespace
}  // namespace updater
