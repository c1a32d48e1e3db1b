#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "protocol/files/private_folder.h"
#include "protocol/files/scratch_file.h"
#include "tests/support/import_hook.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using testing::CurrentDir;
using ::testing::HasSubstr;
using testing::ImportHook;
using testing::ScopedEnv;
using testing::TempDir;

namespace fs = std::filesystem;

// The game folder refuses new files as a folder under Program Files refuses
// them to an ordinary user: creating a file that is not there is denied.
// Everything else reaches the system.
decltype(&::CreateFileW) g_create_file = nullptr;
fs::path g_refusing_folder;

HANDLE WINAPI refusing_create_file(const wchar_t* name, DWORD access, DWORD share,
                                   SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
  std::error_code ignored;
  const fs::path folder = fs::absolute(name, ignored).parent_path();
  if (disposition != OPEN_EXISTING && fs::equivalent(folder, g_refusing_folder, ignored) &&
      !fs::exists(fs::symlink_status(name, ignored))) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return g_create_file(name, access, share, security, disposition, flags, template_file);
}

// The game folder is current; the user's temporary folder (TMP, which
// GetTempPathW reads first) is the test's own.
class PrivateFolderWin32Test : public ::testing::Test {
 protected:
  PrivateFolderWin32Test() {
    fs::create_directory(game_);
    fs::create_directory(temporary_);
    g_refusing_folder = game_;
    g_create_file = hook_.original<decltype(g_create_file)>();
  }

  fs::path private_scratch(const char* name) const { return temporary_ / "brindlow_update" / name; }

  TempDir root_;
  const fs::path game_ = root_.path() / "game";
  const fs::path temporary_ = root_.path() / "temp";
  ScopedEnv tmp_{"TMP", temporary_.string()};
  ScopedEnv temp_{"TEMP", temporary_.string()};
  ImportHook hook_{"kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&refusing_create_file)};
};

TEST_F(PrivateFolderWin32Test, AFolderThatRefusesNewFilesSendsThemToThePrivateFolder) {
  const CurrentDir in_game(game_);
  for (const char* answer : {"a longer first answer", "second"}) {
    std::unique_ptr<ScratchFile> file = create_scratch_file("sslurl.txt");
    ASSERT_TRUE(fs::equivalent(file->path(), private_scratch("sslurl.txt")));
    file->write(answer);
    file->close();
    // The same name, emptied when it is made again.
    EXPECT_EQ(read_file_bytes(file->path()), answer);
  }
  EXPECT_TRUE(fs::is_empty(game_));
}

TEST_F(PrivateFolderWin32Test, AnEntryInTheRefusingFolderIsRefusedNotGoneAround) {
  // A folder under the name: opening it as a file is denied as well, and it
  // must not send the file elsewhere.
  fs::create_directory(game_ / "sslurl.txt");
  const CurrentDir in_game(game_);
  try {
    create_scratch_file("sslurl.txt");
    ADD_FAILURE() << "the entry was gone around";
  } catch (const ScratchFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot create scratch file \"sslurl.txt\" in "));
    EXPECT_FALSE(error.folder_refused());
  }
  EXPECT_FALSE(fs::exists(private_scratch("sslurl.txt")));
}

TEST_F(PrivateFolderWin32Test, AWritableFolderKeepsItsScratchFiles) {
  const CurrentDir in_temporary(temporary_);
  std::unique_ptr<ScratchFile> file = create_scratch_file("sid.txt");
  EXPECT_EQ(file->path(), fs::path("sid.txt"));
  file->close();
  EXPECT_TRUE(fs::exists(temporary_ / "sid.txt"));
  EXPECT_FALSE(fs::exists(temporary_ / "brindlow_update"));
}

TEST_F(PrivateFolderWin32Test, TheFolderLiesInTheUsersTemporaryFolderAndMustBeAFolder) {
  EXPECT_TRUE(fs::equivalent(private_folder(), temporary_ / "brindlow_update"));
  EXPECT_TRUE(fs::is_directory(temporary_ / "brindlow_update"));
  EXPECT_TRUE(fs::equivalent(private_folder(), temporary_ / "brindlow_update"));  // found again

  fs::remove(temporary_ / "brindlow_update");
  root_.write_file("temp/brindlow_update", "not a folder");
  try {
    private_folder();
    ADD_FAILURE() << "a file was taken as the private folder";
  } catch (const ScratchFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("brindlow_update as the private folder for scratch "
                                        "files: it is not a folder"));
  }
}

}  // namespace
}  // namespace updater
