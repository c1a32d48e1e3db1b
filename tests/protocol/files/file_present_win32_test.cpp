/*
 * Checks file_present against the Windows rules: a table of names is tried in one prepared folder
 * that is made the current directory, and further tests cover relative and absolute names, files
 * held open, and links. Two tests replace kernel32 imports through ImportHook, and the global
 * function pointers keep the functions the hooks replaced so that the replacements can pass calls
 * on to them. The counting hooks record every call that could look a name up, and the faking hook
 * answers GetFileAttributesW for one chosen name. A hook must be in place, and its original
 * stored, before file_present is called under it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "protocol/files/file_present.h"
#include "protocol/files/unique_handle.h"
#include "tests/support/import_hook.h"
#include "tests/support/temp_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testing::CurrentDir;
using testing::ImportHook;
using testing::TempDir;

// One row of the table: the label names the test instance, the name goes to file_present as is,
// and present is the expected answer.
struct PresenceCase {
  const char* label;
  std::u16string name;
  bool present;
};

// Found by gtest through argument lookup, so a failing case prints its label instead of the UTF-16
// bytes of the name.
void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.label; }

const std::u16string kLongest(255, u'n');  // the longest name NTFS takes

// One folder holding every kind of entry, made the current directory.
class FilePresentWin32Test : public ::testing::TestWithParam<PresenceCase> {
 protected:
  // The folder is built once for the whole suite and shared by every case, which is why dir_ is
  // static. The cases only read the folder.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    dir_->write_file("file.txt", "x");
    dir_->write_file("empty.dat");
    dir_->write_file("folder/inner.dat", "x");
    dir_->write_file("star.txt", "x");
    dir_->write_file("what.txt", "x");
    fs::create_directory(dir_->path() / "empty_folder");
    std::ofstream(dir_->path() / fs::path(u"\u65e5\u672c.txt")) << "x";  // 日本.txt
    std::ofstream(dir_->path() / fs::path(kLongest)) << "x";
    const fs::path hidden = dir_->path() / "hidden.dat";
    std::ofstream(hidden) << "x";
    ::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  }
  // Removes the read-only and hidden attributes first, because Windows refuses to delete a
  // read-only file and the folder could not then go.
  static void TearDownTestSuite() {
    ::SetFileAttributesW((dir_->path() / "hidden.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
    delete dir_;
    dir_ = nullptr;
  }
  // Every name in the table is relative, so each case runs with dir_ as the current directory. The
  // optional lets TearDown end that before the next test.
  void SetUp() override { cwd_.emplace(dir_->path()); }
  void TearDown() override { cwd_.reset(); }

  static TempDir* dir_;
  std::optional<CurrentDir> cwd_;
};

TempDir* FilePresentWin32Test::dir_ = nullptr;

TEST_P(FilePresentWin32Test, MatchesTheWindowsRules) {
  EXPECT_EQ(file_present(GetParam().name), GetParam().present);
}

// Each label becomes a test name through the lambda below, so labels must be unique and hold only
// letters, digits and underscores.
const PresenceCase kPresenceCases[] = {
    {"PlainFile", u"file.txt", true},
    {"EmptyFile", u"empty.dat", true},
    {"HiddenReadOnlyFile", u"hidden.dat", true},
    {"OtherLetterCase", u"FILE.TXT", true},
    {"Japanese", u"\u65e5\u672c.txt", true},
    {"InSubfolderBackslash", u"folder\\inner.dat", true},
    {"InSubfolderSlash", u"folder/inner.dat", true},
    {"DotPrefix", u".\\file.txt", true},
    {"Missing", u"missing.txt", false},
    {"MissingFolder", u"nowhere\\file.txt", false},
    {"Folder", u"folder", false},
    {"EmptyFolder", u"empty_folder", false},
    {"FolderTrailingSeparator", u"folder\\", false},
    {"FileTrailingSeparator", u"file.txt\\", false},
    {"CurrentFolder", u".", false},
    {"ParentFolder", u"..", false},
    {"Empty", u"", false},
    // Windows drops trailing dots and spaces from the last part of a name.
    {"TrailingDot", u"file.txt.", true},
    {"TrailingSpace", u"file.txt ", true},
    {"TrailingDotsAndSpaces", u"file.txt . .", true},
    {"FolderTrailingDot", u"folder.", false},
    // Device names are no files, in any folder and with any extension.
    {"DeviceNul", u"NUL", false},
    {"DeviceCon", u"con", false},
    {"DeviceCom1", u"COM1", false},
    {"DeviceLpt1", u"LPT1", false},
    {"DeviceAux", u"AUX", false},
    {"DeviceWithExtension", u"nul.txt", false},
    {"DeviceInFolder", u"folder\\NUL", false},
    {"LongestName", kLongest, true},
    {"NameTooLong", kLongest + u"n", false},
    {"PathBeyondAnyLimit", std::u16string(40000, u'a'), false},
    {"Wildcard", u"*", false},
    {"WildcardPattern", u"star.*", false},
    {"QuestionMark", u"wha?.txt", false},
    {"NulInside", std::u16string(u"file.txt\0x", 10), false},
    {"InvalidCharacter", u"file<.txt", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FilePresentWin32Test, ::testing::ValuesIn(kPresenceCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

// Counts the calls that could expand a wildcard, and passes them on to the
// functions that the hooks replaced.
int g_lookups = 0;
// These stay null until a test stores the hooked originals in them, and every hook calls through
// them.
decltype(&::GetFileAttributesW) g_get_attributes = nullptr;
decltype(&::FindFirstFileW) g_find_first = nullptr;
decltype(&::CreateFileW) g_create_file = nullptr;

// Has the same signature and WINAPI convention as the function it replaces, because callers of the
// import still call it that way.
DWORD WINAPI counting_get_attributes(const wchar_t* name) {
  ++g_lookups;
  return g_get_attributes(name);
}
HANDLE WINAPI counting_find_first(const wchar_t* name, WIN32_FIND_DATAW* data) {
  ++g_lookups;
  return g_find_first(name, data);
}
HANDLE WINAPI counting_create_file(const wchar_t* name, DWORD access, DWORD share,
                                   SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                   HANDLE template_file) {
  ++g_lookups;
  return g_create_file(name, access, share, security, disposition, flags, template_file);
}

// The call for a.txt must be counted, which proves that the hooks intercept calls. Each wildcard
// name must then be refused with a count of zero, including one in a subfolder.
TEST(FilePresentWin32Wildcards, AreRejectedBeforeAnySystemCall) {
  TempDir dir;
  dir.write_file("a.txt", "x");
  const CurrentDir cwd(dir.path());
  // The three hooks come off in reverse order when the test ends.
  const ImportHook attributes("kernel32.dll", "GetFileAttributesW",
                              reinterpret_cast<void*>(&counting_get_attributes));
  const ImportHook search("kernel32.dll", "FindFirstFileW",
                          reinterpret_cast<void*>(&counting_find_first));
  const ImportHook open("kernel32.dll", "CreateFileW",
                        reinterpret_cast<void*>(&counting_create_file));
  // Read only after the hooks are installed, since original() gives the function each hook
  // replaced.
  g_get_attributes = attributes.original<decltype(g_get_attributes)>();
  g_find_first = search.original<decltype(g_find_first)>();
  g_create_file = open.original<decltype(g_create_file)>();
  g_lookups = 0;
  EXPECT_TRUE(file_present(u"a.txt"));
  EXPECT_GT(g_lookups, 0) << "the hooks see nothing: the test proves nothing";
  for (const std::u16string_view name :
       {u"*", u"a.*", u"?.txt", u"*.txt", u"a.tx?", u"folder\\*"}) {
    g_lookups = 0;
    EXPECT_FALSE(file_present(name));
    EXPECT_EQ(g_lookups, 0) << std::string(name.begin(), name.end());
  }
}

// The same file, reached from two current directories: a name with ".." climbs out of game and
// back in, and data.pak alone is found only inside game.
TEST(FilePresentWin32Path, NamesAreRelativeToTheCurrentDirectory) {
  TempDir dir;
  dir.write_file("game/data.pak", "x");
  {
    const CurrentDir cwd(dir.path() / "game");
    EXPECT_TRUE(file_present(u"data.pak"));
    EXPECT_TRUE(file_present(u"..\\game\\data.pak"));
  }
  {
    const CurrentDir cwd(dir.path());
    EXPECT_FALSE(file_present(u"data.pak"));
    EXPECT_TRUE(file_present(u"game\\data.pak"));
  }
  // An absolute name does not depend on the current directory.
  EXPECT_TRUE(file_present((dir.path() / "game" / "data.pak").u16string()));
}

// Share mode 0 makes other opens that ask for access fail with a sharing violation, yet the file
// must still count as present.
TEST(FilePresentWin32Path, AFileHeldWithoutSharingIsPresent) {
  TempDir dir;
  const fs::path file = dir.write_file("held.dat", "x");
  const CurrentDir cwd(dir.path());
  const UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  EXPECT_TRUE(file_present(u"held.dat"));
}

TEST(FilePresentWin32Links, LinksCountByTheirTargets) {
  TempDir dir;
  dir.write_file("target.txt", "x");
  fs::create_directory(dir.path() / "target_folder");
  const CurrentDir cwd(dir.path());
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  ::CreateSymbolicLinkW(L"to_file", L"target.txt", flags);
  ::CreateSymbolicLinkW(L"to_missing", L"missing.txt", flags);
  ::CreateSymbolicLinkW(L"to_folder", L"target_folder", flags | SYMBOLIC_LINK_FLAG_DIRECTORY);
  // CreateSymbolicLinkW's result is not trusted. The link counts as made only if the name reports
  // a reparse point.
  const DWORD attributes = ::GetFileAttributesW(L"to_file");
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no symbolic link could be made here (without developer mode or the "
                    "privilege Windows refuses; Wine reports success and makes none)";
  }
  EXPECT_TRUE(file_present(u"to_file"));
  EXPECT_FALSE(file_present(u"to_missing"));
  EXPECT_FALSE(file_present(u"to_folder"));
}

// What GetFileAttributesW says for one name, in place of the file system:
// links and denied folders, which Wine cannot make, are simulated here, and
// the rest of the test (the open, the directory search) is real.
struct FakeAttributes {
  // Compared exactly with the name file_present passes, so another spelling falls through to the
  // real function.
  std::wstring name;
  DWORD attributes;
  // Set as the last error, because callers read GetLastError after INVALID_FILE_ATTRIBUTES.
  DWORD error;
};
FakeAttributes g_fake;
// Any name other than g_fake's, such as one used in a later directory search, gets the real
// answer.
DWORD WINAPI faking_get_attributes(const wchar_t* name) {
  if (g_fake.name == name) {
    ::SetLastError(g_fake.error);
    return g_fake.attributes;
  }
  return g_get_attributes(name);
}

class FilePresentWin32Simulated : public ::testing::Test {
 protected:
  // hook_ is already installed by its member initializer, but faking_get_attributes falls through
  // to g_get_attributes, so that must be set before any lookup.
  void SetUp() override {
    g_get_attributes = hook_.original<decltype(g_get_attributes)>();
    dir_.write_file("game.dat", "x");
    std::filesystem::create_directory(dir_.path() / "saves");
  }
  // Copies each wchar_t into a char16_t. On Windows both are 16 bits, so the name is unchanged.
  bool present_as(const wchar_t* name, DWORD attributes, DWORD error = ERROR_SUCCESS) {
    g_fake = {name, attributes, error};
    return file_present(std::u16string(name, name + std::wcslen(name)));
  }

  TempDir dir_;
  // Members start in declaration order: dir_ exists before cwd_ enters it, and the hook is removed
  // first on teardown.
  CurrentDir cwd_{dir_.path()};
  ImportHook hook_{"kernel32.dll", "GetFileAttributesW",
                   reinterpret_cast<void*>(&faking_get_attributes)};
};

TEST_F(FilePresentWin32Simulated, AReparsePointCountsWhenItsTargetOpens) {
  constexpr DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
  // The open follows the name; here it is the file itself that opens or not.
  EXPECT_TRUE(present_as(L"game.dat", kLink));
  EXPECT_FALSE(present_as(L"missing.dat", kLink));
  EXPECT_FALSE(present_as(L"saves", kLink));
  // The target opens as a file, but the faked attributes call it a folder, and that alone makes it
  // not present.
  EXPECT_FALSE(present_as(L"game.dat", kLink | FILE_ATTRIBUTE_DIRECTORY));
  // A target that another program holds without sharing is there.
  const UniqueHandle held(::CreateFileW(L"game.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held.valid());
  EXPECT_TRUE(present_as(L"game.dat", kLink));
}

// With access denied, the answer follows the real entry: game.dat is a file, saves is a folder,
// and missing.dat is absent.
TEST_F(FilePresentWin32Simulated, WhereAttributesAreDeniedTheDirectorySearchDecides) {
  EXPECT_TRUE(present_as(L"game.dat", INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED));
  EXPECT_FALSE(present_as(L"saves", INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED));
  EXPECT_FALSE(present_as(L"missing.dat", INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED));
  // Not found, or an invalid name: no search at all, even for a file that is
  // there.
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME}) {
    // Faked as absent or invalid, even the real game.dat is not present, which shows that these
    // errors end the check.
    EXPECT_FALSE(present_as(L"game.dat", INVALID_FILE_ATTRIBUTES, error)) << error;
  }
}

}  // namespace
}  // namespace updater
