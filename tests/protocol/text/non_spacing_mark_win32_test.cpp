#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstddef>
#include <iterator>

namespace updater {
namespace {

struct CodePointRange {
  UChar32 first;
  UChar32 last;
};

// kHostUnicodeVersion and kHostNonSpacingMarks, written at build time from
// the ICU that the Linux build links (non_spacing_mark_table.cpp).
#include "host_non_spacing_marks.inc"

// The split keeps a non-spacing mark with the character before it, so the
// Windows program must see the same marks as the Linux one.
TEST(NonSpacingMarkWin32, AgreesWithTheLinuxBuildsIcuOnEveryCodePoint) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char version_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, version_text);
  EXPECT_STREQ(version_text, kHostUnicodeVersion);
  ASSERT_GT(std::size(kHostNonSpacingMarks), 100u) << "the host's table looks cut short";

  std::size_t next = 0;
  int disagreements = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    while (next < std::size(kHostNonSpacingMarks) && kHostNonSpacingMarks[next].last < c) ++next;
    const bool on_linux =
        next < std::size(kHostNonSpacingMarks) && kHostNonSpacingMarks[next].first <= c;
    const bool here = u_charType(c) == U_NON_SPACING_MARK;
    if (on_linux != here && ++disagreements <= 10) {
      ADD_FAILURE() << "U+" << std::hex << std::uppercase << c << ": Linux says "
                    << (on_linux ? "Mn" : "not Mn") << ", this build " << (here ? "Mn" : "not Mn");
    }
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace updater
