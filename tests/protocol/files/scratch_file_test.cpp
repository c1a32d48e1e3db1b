#include "protocol/files/scratch_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using testing::CurrentDir;
using ::testing::HasSubstr;
using testing::TempDir;

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The descriptor this process holds on `path`, or -1.
int descriptor_of(const fs::path& path) {
  const fs::path wanted = fs::canonical(path);
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target == wanted) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

class ScratchFileTest : public ::testing::Test {
 protected:
  // `"name" in /absolute/folder`, as the error messages put it.
  std::string named(std::string_view name) const {
    return "\"" + std::string(name) + "\" in " + fs::canonical(dir_.path()).string();
  }

  TempDir dir_;
  CurrentDir cwd_{dir_.path()};
};

// Whatever is planted under the scratch file's name, the answer goes nowhere
// but into a plain file of its own: the entry is refused with a message that
// names the file, its folder and the cause, and nothing else is touched.
TEST_F(ScratchFileTest, APlantedEntryIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* cause;
  };
  const Case cases[] = {
      {"link to a file", [] { fs::create_symlink("victim.txt", "sslurl.txt"); },
       "it is a symbolic link"},
      {"link to a missing file", [] { fs::create_symlink("created.txt", "sslurl.txt"); },
       "it is a symbolic link"},
      {"link to a folder", [] { fs::create_directory_symlink("sub", "sslurl.txt"); },
       "it is a symbolic link"},
      {"FIFO", [] { ASSERT_EQ(::mkfifo("sslurl.txt", 0600), 0); }, "it is a FIFO"},
      {"folder", [] { fs::create_directory("sslurl.txt"); }, "it is a folder"},
      {"hard link", [] { fs::create_hard_link("victim.txt", "sslurl.txt"); },
       "it has further names (hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    CurrentDir in_folder(folder.path());
    folder.write_file("victim.txt", "precious");
    fs::create_directory("sub");
    c.plant();
    const fs::file_status before = fs::symlink_status("sslurl.txt");

    try {
      ScratchFile file("sslurl.txt");
      file.write("the server's text");
      ADD_FAILURE() << "the planted entry was taken as the scratch file";
    } catch (const ScratchFileError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot create scratch file \"sslurl.txt\" in " +
                                               fs::canonical(folder.path()).string() + ": " +
                                               c.cause);
    }
    EXPECT_EQ(slurp("victim.txt"), "precious");
    EXPECT_FALSE(fs::exists("created.txt"));
    EXPECT_TRUE(fs::is_empty("sub"));
    EXPECT_EQ(fs::symlink_status("sslurl.txt").type(), before.type());
  }
}

TEST_F(ScratchFileTest, TheReadBackReadsOnlyAPlainFile) {
  dir_.write_file("victim.txt", "secret");
  fs::create_symlink("victim.txt", "sid.txt");
  ASSERT_EQ(::mkfifo("select.txt", 0600), 0);
  // Neither reads the link's target nor waits for a writer on the FIFO.
  EXPECT_THROW(read_file_bytes("sid.txt"), ScratchFileError);
  EXPECT_THROW(read_file_bytes("select.txt"), ScratchFileError);
}

TEST_F(ScratchFileTest, AnErrorOnClosingIsAFailedWrite) {
  ScratchFile file("sid.txt");
  file.write("answer");
  const int fd = descriptor_of("sid.txt");
  ASSERT_GE(fd, 0);
  // Closed behind the object's back, its own close() fails as a failed
  // write-back on a full or lost disk would.
  ASSERT_EQ(::close(fd), 0);
  try {
    file.close();
    ADD_FAILURE() << "a failed close() passed as a good write";
  } catch (const ScratchFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot write scratch file " + named("sid.txt") + ": "));
  }
  // Closed once and for all: neither a second close() nor the destructor
  // touches a descriptor that may belong to someone else by now.
  EXPECT_NO_THROW(file.close());
}

TEST_F(ScratchFileTest, CreatesWritesAndCutsBack) {
  {
    ScratchFile file("sid.txt");
    EXPECT_EQ(file.position(), 0u);
    file.write("redirect body");
    EXPECT_EQ(file.position(), 13u);
    // A redirect cuts the sink back to where the call started.
    file.truncate(0);
    EXPECT_EQ(file.position(), 0u);
    file.write("abc");
    file.write("def");
    file.truncate(4);
    file.write("X");
  }
  EXPECT_EQ(read_file_bytes("sid.txt"), "abcdX");
}

TEST_F(ScratchFileTest, EmptiesAnExistingFile) {
  dir_.write_file("sid.txt", "an old answer that is longer");
  {
    ScratchFile file("sid.txt");
    file.write("new");
  }
  EXPECT_EQ(read_file_bytes("sid.txt"), "new");
}

TEST_F(ScratchFileTest, FileHeldByAnotherOpenerIsRefusedAndKept) {
  std::optional<ScratchFile> holder;
  holder.emplace("sid.txt");
  holder->write("held");
  try {
    ScratchFile second("sid.txt");
    ADD_FAILURE() << "a second opener got the file";
  } catch (const ScratchFileError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot create scratch file " + named("sid.txt") +
                                             ": it is in use by another program");
  }
  holder.reset();
  EXPECT_EQ(read_file_bytes("sid.txt"), "held");
  // Once closed, it can be taken again.
  EXPECT_NO_THROW(ScratchFile("sid.txt"));
}

TEST_F(ScratchFileTest, ErrorsNameTheFile) {
  std::filesystem::create_directory("select.txt");
  try {
    ScratchFile file("select.txt");
    ADD_FAILURE() << "a directory was opened as the scratch file";
  } catch (const ScratchFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"select.txt\""));
  }
  try {
    read_file_bytes("missing.txt");
    ADD_FAILURE() << "a missing file was read";
  } catch (const ScratchFileError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot read scratch file " + named("missing.txt") + ": "));
  }
}

TEST_F(ScratchFileTest, ReadsLargeAndEmptyFilesWhole) {
  std::string big(3 * 1024 * 1024 + 7, 'x');
  big[12345] = '\0';
  dir_.write_file("big.bin", big);
  dir_.write_file("empty.bin", "");
  EXPECT_EQ(read_file_bytes("big.bin"), big);
  EXPECT_EQ(read_file_bytes("empty.bin"), "");
}

}  // namespace
}  // namespace updater
