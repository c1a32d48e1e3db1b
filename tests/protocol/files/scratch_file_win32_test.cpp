/*
 * Checks on Windows that ScratchFile and read_file_bytes behave as the error box and the protocol
 * need. Creating a scratch file empties old content, and write, truncate and position follow a
 * body that is cut back. The open file shares nothing with other openers and is refused while
 * another handle holds it. A read-only file is left untouched, and reads return every byte
 * unchanged. Each test runs inside a fresh TempDir made current by CurrentDir, so bare names such
 * as "sid.txt" resolve there. Error messages are checked through expect_readable_error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "protocol/files/scratch_file.h"
#include "protocol/files/unique_handle.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using testing::CurrentDir;
using ::testing::HasSubstr;
using testing::TempDir;

// True when `text` is UTF-8 that Windows itself decodes without error.
bool is_utf8(const std::string& text) {
  // MultiByteToWideChar returns 0 both for invalid bytes, because of MB_ERR_INVALID_CHARS, and for
  // zero-length input, so the empty string is accepted up front instead of being read as a
  // failure.
  return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

// What a scratch-file error says, checked for what the error box needs: the
// file's name, UTF-8 throughout, and no line break from the system's text.
void expect_readable_error(const ScratchFileError& error, const std::string& quoted_name) {
  const std::string what = error.what();
  EXPECT_THAT(what, HasSubstr(quoted_name));
  EXPECT_TRUE(is_utf8(what)) << what;
  // Text taken from the system can carry a line break; a CR or LF anywhere in the message fails
  // the check, not just at its end.
  EXPECT_EQ(what.find_first_of("\r\n"), std::string::npos) << what;
}

class ScratchFileWin32Test : public ::testing::Test {
 protected:
  // dir_ is declared before cwd_, so the folder exists before it becomes current and is destroyed
  // only after cwd_ is gone.
  TempDir dir_;
  CurrentDir cwd_{dir_.path()};
};

TEST_F(ScratchFileWin32Test, AnExistingFileIsEmptiedAndARedirectCutsBack) {
  // Longer than anything written below, so a leftover tail would show in the read-back if opening
  // did not empty the file.
  dir_.write_file("sid.txt", "an old answer that is longer than the new one");
  {
    ScratchFile file("sid.txt");
    EXPECT_EQ(file.position(), 0u);
    file.write("redirect body");
    file.truncate(0);
    file.write("abc");
    file.write("def");
    file.truncate(4);
    file.write("X");
    // Trace: "abc" plus "def" is 6 bytes, truncate(4) keeps "abcd" and moves the position to 4, so
    // "X" lands at offset 4 and the position ends at 5.
    EXPECT_EQ(file.position(), 5u);
  }
  EXPECT_EQ(read_file_bytes("sid.txt"), "abcdX");
}

TEST_F(ScratchFileWin32Test, ASecondOpenerIsRefusedUntilTheFirstCloses) {
  std::optional<ScratchFile> first;
  first.emplace("sid.txt");
  first->write("first");
  try {
    ScratchFile second("sid.txt");
    ADD_FAILURE() << "a second opener got the file";
  } catch (const ScratchFileError& error) {
    expect_readable_error(error, "\"sid.txt\"");
    EXPECT_THAT(error.what(), HasSubstr("in use"));
  }
  // Destroying the first object closes its handle; its bytes stay until a new ScratchFile is made,
  // which empties the file, as the empty read-back shows.
  first.reset();
  EXPECT_EQ(read_file_bytes("sid.txt"), "first");
  EXPECT_NO_THROW(ScratchFile("sid.txt"));
  EXPECT_EQ(read_file_bytes("sid.txt"), "");
}

TEST_F(ScratchFileWin32Test, ReadsLargeAndEmptyFilesWhole) {
  // An odd size past 3 MiB, with an embedded NUL that a read stopping at the first zero byte would
  // cut short.
  std::string big(3 * 1024 * 1024 + 7, 'x');
  big[12345] = '\0';
  big[100] = '\x1A';  // the old end-of-file mark of text mode: binary reads pass it
  dir_.write_file("big.bin", big);
  dir_.write_file("empty.bin", "");
  EXPECT_EQ(read_file_bytes("big.bin"), big);
  EXPECT_EQ(read_file_bytes("empty.bin"), "");
}

TEST_F(ScratchFileWin32Test, AFileAnotherProgramHoldsIsRefusedAndKept) {
  // Even an opener that shares everything keeps the scratch file from being
  // taken, since the scratch file shares nothing.
  const std::filesystem::path file = dir_.write_file("sid.txt", "theirs");
  // Full sharing on the other side is not enough: the scratch file's open asks to share nothing,
  // which conflicts with any handle already open.
  UniqueHandle other(::CreateFileW(file.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(other.valid());
  try {
    ScratchFile scratch("sid.txt");
    ADD_FAILURE() << "the scratch file was taken while another program held it";
  } catch (const ScratchFileError& error) {
    expect_readable_error(error, "\"sid.txt\"");
    EXPECT_THAT(error.what(), HasSubstr("in use"));
  }
  other.reset();
  EXPECT_EQ(read_file_bytes("sid.txt"), "theirs");
}

TEST_F(ScratchFileWin32Test, WhileItIsOpenNobodyElseCanOpenIt) {
  ScratchFile scratch("select.txt");
  scratch.write("partial");
  const UniqueHandle reader(::CreateFileW(L"select.txt", GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // The reader asks to share everything yet still gets a sharing violation, which only the scratch
  // file's open handle can cause here.
  EXPECT_EQ(reader.get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(ScratchFileWin32Test, AReadOnlyFileIsNotReplaced) {
  const std::filesystem::path file = dir_.write_file("necessary.txt", "old answer");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  // Probes whether this system enforces the read-only attribute on writes; if a plain write open
  // succeeds, the refusal below cannot be shown.
  UniqueHandle writer(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (writer.valid()) {
    writer.reset();
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system lets a read-only file be written (Wine keeps the attribute "
                    "as Unix permissions, which root passes by)";
  }
  try {
    ScratchFile scratch("necessary.txt");
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const ScratchFileError& error) {
    expect_readable_error(error, "\"necessary.txt\"");
  }
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_file_bytes("necessary.txt"), "old answer");
}

TEST_F(ScratchFileWin32Test, ReadErrorsCarryTheSystemsTextInUtf8) {
  dir_.write_file("held.txt", "x");
  // Share mode 0 makes every later open of held.txt fail, so its read fails for a reason other
  // than the file being absent.
  const UniqueHandle holder(::CreateFileW(L"held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.valid());
  // Three causes: a held file, a missing file, and a missing folder; the parent path is empty for
  // the first two, so only the last checks that the folder reaches the message.
  for (const char* name : {"held.txt", "missing.txt", "nowhere\\missing.txt"}) {
    try {
      read_file_bytes(name);
      ADD_FAILURE() << name << " was read";
    } catch (const ScratchFileError& error) {
      const std::filesystem::path path(name);
      expect_readable_error(error, path.filename().string());
      EXPECT_THAT(error.what(), HasSubstr(path.parent_path().string()));
    }
  }
}

TEST_F(ScratchFileWin32Test, AJapaneseNameReachesTheMessageInUtf8) {
  const std::filesystem::path name(u"\u65e5\u672c.txt");  // 日本.txt
  std::filesystem::create_directory(name);
  try {
    // The name is a folder, so the open fails and the message has to carry the non-ASCII name.
    ScratchFile scratch(name);
    ADD_FAILURE() << "a folder was opened as the scratch file";
  } catch (const ScratchFileError& error) {
    // The expected quoted name is spelled as explicit UTF-8 bytes.
    expect_readable_error(error, "\"\xe6\x97\xa5\xe6\x9c\xac.txt\"");
  }
}

}  // namespace
}  // namespace updater
