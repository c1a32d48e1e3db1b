/*
 * Checks on Windows that system_error_text gives the system's own FormatMessageW text for an error
 * code, converted to UTF-8, with only its trailing line break, full stop and spaces removed, and
 * that a code the system has no text for is given as its decimal number.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "protocol/text/system_error_text.h"

namespace updater {
namespace {

std::wstring from_utf8_strict(const std::string& text) {
  // With MB_ERR_INVALID_CHARS the size call returns 0 for any ill-formed byte, and also for empty
  // input, so both read as the marker.
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return L"<not UTF-8>";
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

// The system's own wide text, as FormatMessageW gives it.
std::wstring system_wide_text(DWORD code) {
  wchar_t buffer[1024];
  // Language 0 lets the system choose; the returned length excludes the terminator and is 0 on
  // failure, which gives the empty string that ASSERT_FALSE rejects.
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, 1024, nullptr);
  return std::wstring(buffer, length);
}

TEST(SystemErrorText, IsTheSystemsTextInUtf8WithoutItsLineBreak) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                           ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    SCOPED_TRACE(code);
    const std::string text = system_error_text(code);
    const std::wstring wide = system_wide_text(code);
    ASSERT_FALSE(wide.empty());
    const std::wstring decoded = from_utf8_strict(text);
    ASSERT_NE(decoded, L"<not UTF-8>") << text;
    // Only the end of the system's text goes: its line break and full stop.
    EXPECT_EQ(wide.compare(0, decoded.size(), decoded), 0);
    EXPECT_FALSE(decoded.empty());
    EXPECT_EQ(decoded.find_first_of(L"\r\n"), std::wstring::npos);
    EXPECT_NE(decoded.back(), L'.');
    EXPECT_NE(decoded.back(), L' ');
  }
}

TEST(SystemErrorText, ACodeWithoutATextIsNamedByItsNumber) {
  // The fallback spells the code in decimal: 0x2000FFFF is 536870912 + 65535 = 536936447.
  EXPECT_EQ(system_error_text(0x2000FFFF), "error 536936447");
}

}  // namespace
}  // namespace updater
