#include "protocol/files/file_present.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/files/network_name.h"
#include "protocol/files/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using testing::CurrentDir;
using testing::TempDir;

void make_fifo(const fs::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << "mkfifo " << path;
}

struct PresenceCase {
  const char* label;
  std::u16string name;
  bool present;
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.label; }

// One folder holding every kind of entry, made the current directory.
class FilePresentTest : public ::testing::TestWithParam<PresenceCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const fs::path& root = dir_->path();
    dir_->write_file("file.txt", "x");
    dir_->write_file("empty.dat");
    dir_->write_file("folder/inner.dat", "x");
    dir_->write_file("folder/Sub/Deep.bin", "x");
    dir_->write_file("Data/Level1.PAK", "x");
    dir_->write_file("star*", "x");
    dir_->write_file("\xe6\x97\xa5\xe6\x9c\xac.txt", "x");  // 日本.txt
    dir_->write_file(
        "\xc3\x89"
        "COLE.txt",
        "x");  // ÉCOLE.txt
    // Two entries that differ only in letter case: the exact one wins, and
    // otherwise the first in byte order ("Same.txt" before "same.txt").
    dir_->write_file("Same.txt", "x");
    fs::create_directory(root / "same.txt");
    fs::create_directory(root / "empty_folder");
    fs::create_symlink("file.txt", root / "link_to_file");
    fs::create_symlink("folder", root / "link_to_dir");
    fs::create_symlink("missing.txt", root / "dangling");
    fs::create_symlink("link_to_file", root / "link_to_link");
    fs::create_symlink("loop_b", root / "loop_a");
    fs::create_symlink("loop_a", root / "loop_b");
    fs::create_symlink("folder", root / "Link_Folder");
    make_fifo(root / "fifo");
    fs::create_symlink("fifo", root / "link_to_fifo");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override { cwd_.emplace(dir_->path()); }
  void TearDown() override { cwd_.reset(); }

  static TempDir* dir_;
  std::optional<CurrentDir> cwd_;
};

TempDir* FilePresentTest::dir_ = nullptr;

TEST_P(FilePresentTest, MatchesExpectedPresence) {
  EXPECT_EQ(file_present(GetParam().name), GetParam().present);
}

const PresenceCase kPresenceCases[] = {
    {"plain_file", u"file.txt", true},
    {"empty_file", u"empty.dat", true},
    {"missing_file", u"missing.txt", false},
    {"directory", u"folder", false},
    {"empty_directory", u"empty_folder", false},
    {"current_directory", u".", false},
    {"link_to_file", u"link_to_file", true},
    {"link_to_link_to_file", u"link_to_link", true},
    {"link_to_directory", u"link_to_dir", false},
    {"dangling_link", u"dangling", false},
    {"link_loop", u"loop_a", false},
    {"path_through_link_loop", u"loop_a/file.txt", false},
    // Neither may block: nothing ever writes to the FIFO.
    {"fifo", u"fifo", true},
    {"link_to_fifo", u"link_to_fifo", true},
    {"empty_name", u"", false},
    {"star_with_matching_files", u"*", false},
    {"star_pattern", u"file.*", false},
    {"question_mark_pattern", u"fil?.txt", false},
    {"star_even_when_named_so", u"star*", false},
    {"nothing_trimmed", u" file.txt", false},
    {"nothing_trimmed_after", u"file.txt ", false},
    {"subfolder_file", u"folder/inner.dat", true},
    {"subfolder_missing", u"folder/missing.dat", false},
    {"missing_folder", u"missing/inner.dat", false},
    {"subfolder_itself", u"folder/Sub", false},
    {"deeper_subfolder", u"folder/Sub/Deep.bin", true},
    {"through_link_to_dir", u"link_to_dir/inner.dat", true},
    {"file_as_folder", u"file.txt/inner.dat", false},
    {"trailing_slash_on_file", u"file.txt/", false},
    {"dot_segments", u"./folder/../file.txt", true},
    {"backslash_separates", u"folder\\inner.dat", true},
    {"backslash_deeper", u"folder\\Sub\\Deep.bin", true},
    {"backslash_mixed", u".\\folder/Sub\\Deep.bin", true},
    {"trailing_backslash_on_file", u"file.txt\\", false},
    {"other_case_file", u"FILE.TXT", true},
    {"other_case_every_component", u"data\\level1.pak", true},
    {"other_case_deep", u"FOLDER/sub/deep.BIN", true},
    {"other_case_through_link", u"link_folder/INNER.dat", true},
    {"other_case_directory", u"FOLDER", false},
    {"other_case_missing", u"FOLDER/none.dat", false},
    {"other_case_trailing_slash", u"FILE.TXT/", false},
    {"exact_case_wins", u"same.txt", false},
    {"first_in_byte_order_wins", u"SAME.TXT", true},
    {"non_ascii_name", u"\u65e5\u672c.txt", true},
    {"non_ascii_letters_keep_case",
     u"\u00e9"
     u"cole.txt",
     false},
    {"ascii_folded_beside_non_ascii",
     u"\u00c9"
     u"cole.TXT",
     true},
    {"unpaired_surrogate",
     u"\xd800"
     u"file.txt",
     false},
    {"embedded_nul", u"file.txt\0.exe"s, false},
    {"component_too_long", std::u16string(300, u'a'), false},
    {"path_too_long", u"folder/" + std::u16string(5000, u'b'), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FilePresentTest, ::testing::ValuesIn(kPresenceCases),
                         [](const auto& row) { return std::string(row.param.label); });

// Within one check, a folder is listed once and its listing answers the later
// names; the answers must not depend on which names came first.
TEST_F(FilePresentTest, OneCheckAnswersLikeSeparateTests) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed order" : "table order");
    PresenceCheck check;
    for (std::size_t i = 0; i < std::size(kPresenceCases); ++i) {
      const PresenceCase& c = kPresenceCases[reversed ? std::size(kPresenceCases) - 1 - i : i];
      EXPECT_EQ(file_present(c.name, check), c.present) << c.label;
    }
  }
}

TEST(FilePresentCheckTest, EachCheckSeesTheFolderAsItIsThen) {
  TempDir dir;
  dir.write_file("data/old.pak", "x");
  const CurrentDir cwd(dir.path());
  const auto answers = [](PresenceCheck& check) {
    std::string out;
    for (const char16_t* name : {u"data/OLD.PAK", u"data/new.pak", u"DATA/NEW.PAK", u"game.exe",
                                 u"GAME.EXE", u"data/old.pak"}) {
      out += file_present(name, check) ? '1' : '0';
    }
    return out;
  };
  {
    PresenceCheck first;
    EXPECT_EQ(answers(first), "100001");
  }
  dir.write_file("data/NEW.pak", "x");
  dir.write_file("Game.exe", "x");
  fs::remove(dir.path() / "data/old.pak");
  PresenceCheck second;
  EXPECT_EQ(answers(second), "011110");
  // The free test is a check of its own every time.
  fs::remove(dir.path() / "Game.exe");
  EXPECT_FALSE(file_present(u"GAME.EXE"));
}

TEST(FilePresentPathTest, AbsoluteNameIsUsedAsGiven) {
  const TempDir dir;
  const fs::path file = dir.write_file("game.exe", "x");
  const std::string text = file.string();
  EXPECT_TRUE(file_present(std::u16string(text.begin(), text.end())));
  EXPECT_FALSE(file_present(std::u16string(text.begin(), text.end()) + u".bak"));
}

// A name that Windows would look up on another host is not present, without
// any look-up; here, where "//x" is the local "/x", an existing file shows that
// the name is refused before the file system is asked.
TEST(FilePresentPathTest, NetworkNamesAreNeverPresent) {
  const TempDir dir;
  const std::string file = dir.write_file("game.exe", "x").string();  // "/tmp/..."
  std::string backslashed = file;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const std::string refused[] = {"/" + file, "\\" + backslashed, "/\\" + file.substr(1),
                                 "\\/" + file.substr(1)};
  ASSERT_TRUE(file_present(std::u16string(file.begin(), file.end())));
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_network_name(std::u16string(name.begin(), name.end())));
    EXPECT_FALSE(file_present(std::u16string(name.begin(), name.end())));
  }

  const std::u16string network[] = {u"\\\\host\\share\\x", u"\\\\?\\UNC\\host\\share\\x",
                                    u"//host/share/x", u"\\\\.\\pipe\\x", u"\\??\\UNC\\host\\x"};
  for (const std::u16string& name : network) EXPECT_TRUE(is_network_name(name));
  const std::u16string local[] = {u"game.exe", u"\\game.exe", u"/game.exe", u"a\\\\b",
                                  u"a//b",     u"./x",        u"C:\\x",     u""};
  for (const std::u16string& name : local) EXPECT_FALSE(is_network_name(name));
}

TEST(FilePresentPathTest, NamesAreRelativeToCurrentDirectory) {
  const TempDir with;
  const TempDir without;
  with.write_file("game.exe", "x");
  with.write_file("bin/engine.dll", "x");
  {
    const CurrentDir cwd(with.path());
    EXPECT_TRUE(file_present(u"game.exe"));
    EXPECT_TRUE(file_present(u"bin\\engine.dll"));
  }
  {
    const CurrentDir cwd(without.path());
    EXPECT_FALSE(file_present(u"game.exe"));
    EXPECT_FALSE(file_present(u"bin\\engine.dll"));
  }
}

// Permission bits do not stop root, so these checks run in a child process
// that has given root up. Returns the child's answers, or nothing when the
// system refuses to drop privileges.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  UniqueFd answers_in(pipe_fds[0]);
  UniqueFd answers_out(pipe_fds[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    answers_in.reset();
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(2);
    const std::string answers = check();
    const bool written = ::write(answers_out.get(), answers.data(), answers.size()) ==
                         static_cast<ssize_t>(answers.size());
    ::_exit(written ? 0 : 1);
  }
  answers_out.reset();
  std::string answers;
  char buffer[256];
  for (ssize_t n; (n = ::read(answers_in.get(), buffer, sizeof buffer)) > 0;)
    answers.append(buffer, static_cast<std::size_t>(n));
  answers_in.reset();
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answers;
}

// A folder that may be listed but not searched: looking a name up inside it
// fails with "permission denied", and the folder's listing decides instead.
class FilePresentPermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write_file("listed/game.dat", "x");
    dir_.write_file("listed/secret.dat", "x");
    fs::create_directory(dir_.path() / "listed/saves");
    fs::create_directory(dir_.path() / "listed/Slot");
    dir_.write_file("listed/slot", "x");
    dir_.write_file("sealed/game.dat", "x");
    dir_.write_file("unreadable.dat", "x");
    fs::create_symlink("unreadable.dat", dir_.path() / "link_to_unreadable");
    fs::create_symlink("saves", dir_.path() / "listed/link_to_saves");
    fs::create_symlink("game.dat", dir_.path() / "listed/link_to_game");
    set_mode(".", 0755);
    set_mode("listed", 0644);
    set_mode("sealed", 0000);
    set_mode("unreadable.dat", 0000);
    cwd_.emplace(dir_.path());
  }
  void TearDown() override {
    cwd_.reset();
    // Give the owner its rights back so that the folder can be removed.
    set_mode("listed", 0755);
    set_mode("sealed", 0755);
  }
  void set_mode(const char* relative, mode_t mode) {
    ASSERT_EQ(::chmod((dir_.path() / relative).c_str(), mode), 0) << relative;
  }

  TempDir dir_;
  std::optional<CurrentDir> cwd_;
};

TEST_F(FilePresentPermissionTest, ListingDecidesWhereLookupIsDenied) {
  // One letter per name, "1" present and "0" not, in the order below.
  const std::optional<std::string> answers = run_unprivileged([] {
    // Each name alone, then all of them in one check.
    std::string out;
    PresenceCheck check;
    for (const bool shared : {false, true}) {
      for (const char16_t* name :
           {u"listed/game.dat", u"listed\\GAME.DAT", u"listed/saves", u"listed/none.dat",
            u"sealed/game.dat", u"unreadable.dat", u"link_to_unreadable", u"listed/slot",
            u"listed/link_to_saves", u"listed/link_to_game"}) {
        out += (shared ? file_present(name, check) : file_present(name)) ? '1' : '0';
      }
    }
    return out;
  });
  if (!answers)
    GTEST_SKIP()
        << "running as root and cannot drop privileges, so permission bits cannot be tested";
  // listed/game.dat: denied lookup, the listing shows a file.
  // listed\GAME.DAT: the listing is searched without regard to letter case.
  // listed/saves: the listing shows a folder.  listed/none.dat: not listed.
  // sealed/game.dat: the folder may not even be listed.
  // unreadable.dat: a plain file is there whether or not it may be read;
  // link_to_unreadable: a link counts only when its target may be read.
  // listed/slot: the exact name in the listing wins over "Slot", a folder.
  // listed/link_to_saves, listed/link_to_game: the listing shows links whose
  // targets cannot be examined; either may lead to a folder, so neither counts.
  EXPECT_EQ(*answers, "11000101001100010100");
}

}  // namespace
}  // namespace updater
