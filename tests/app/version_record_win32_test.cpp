/*
 * Reads the test program's own version resource once per test and queries it with VerQueryValueW
 * to check the fixed version numbers, the single translation entry and the string table texts. A
 * separate test loads the linked icon at three sizes.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace updater {
namespace {

// The version record and the icon are linked into this test program exactly
// as into the updater; Explorer and the installer read them from the file.
class VersionRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t program[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    DWORD ignored = 0;
    // The second argument is only filled in and then ignored.
    const DWORD size = ::GetFileVersionInfoSizeW(program, &ignored);
    ASSERT_GT(size, 0u) << "the program carries no version record";
    record_.resize(size);
    // An ASSERT failing in SetUp stops the test before its body runs.
    ASSERT_TRUE(::GetFileVersionInfoW(program, 0, size, record_.data()));
  }

  // Returns a pointer into record_, which stays valid only as long as the fixture does; length
  // receives the size VerQueryValueW reports.
  template <typename T>
  const T* value(const wchar_t* path, UINT* length = nullptr) {
    void* data = nullptr;
    UINT size = 0;
    if (!::VerQueryValueW(record_.data(), path, &data, &size)) return nullptr;
    if (length != nullptr) *length = size;
    return static_cast<const T*>(data);
  }

  std::vector<BYTE> record_;
};

TEST_F(VersionRecordTest, VersionsAre1011) {
  // The root path selects the fixed-size block that starts with the signature.
  const auto* fixed = value<VS_FIXEDFILEINFO>(L"\\");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010001u);
}

TEST_F(VersionRecordTest, LanguageIsJapaneseInCodePage932) {
  UINT length = 0;
  const auto* translation = value<WORD>(L"\\VarFileInfo\\Translation", &length);
  ASSERT_NE(translation, nullptr);
  // Four bytes hold exactly one language and code page pair.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 932);
}

TEST_F(VersionRecordTest, TextsNameTheProgram) {
  const struct {
    const wchar_t* key;
    const wchar_t* text;
  } kTexts[] = {
      {L"FileDescription", L"brindlow_update"},
      {L"ProductName", L"brindlow_update"},
      {L"FileVersion", L"1.0.1.1"},
      {L"ProductVersion", L"1.0.1.1"},
      {L"OriginalFilename", L"brindlow_update.exe"},
  };
  for (const auto& text : kTexts) {
    // The block name is the language and code page in hex: 0411 followed by 03A4, which is 932.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\041103A4\\") + text.key;
    const auto* found = value<wchar_t>(path.c_str());
    ASSERT_NE(found, nullptr) << "no " << std::string(path.begin(), path.end());
    EXPECT_EQ(std::wstring(found), text.text);
  }
}

TEST(ProgramIcon, TheIconLoadsAtTheSizesWindowsAsksFor) {
  const HMODULE program = ::GetModuleHandleW(nullptr);
  for (const int size : {16, 32, 48}) {
    // Each size loads on its own, and every icon loaded is destroyed.
    const HANDLE icon = ::LoadImageW(program, L"IDI_ICON1", IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size << " px";
    if (icon != nullptr) ::DestroyIcon(static_cast<HICON>(icon));
  }
}

}  // namespace
}  // namespace updater
