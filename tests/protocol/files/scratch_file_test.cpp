#include "protocol/files/scratch_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using testing::CurrentDir;
using ::testing::HasSubstr;
using testing::TempDir;

class ScratchFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  CurrentDir cwd_{dir_.path()};
};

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
    EXPECT_THAT(error.what(), HasSubstr("\"sid.txt\""));
    EXPECT_THAT(error.what(), HasSubstr("in use"));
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
    EXPECT_THAT(error.what(), HasSubstr("\"missing.txt\""));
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
