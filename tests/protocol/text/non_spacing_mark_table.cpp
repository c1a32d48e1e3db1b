// A host program of the Windows cross-build: writes the code point ranges
// that this machine's ICU (the one the Linux build links) puts in the general
// category Mn, and its Unicode version, as C++ for the Windows test that
// compares the cross-built ICU with it.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>

int main() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char version_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, version_text);
  std::printf("constexpr const char* kHostUnicodeVersion = \"%s\";\n", version_text);
  std::printf("constexpr CodePointRange kHostNonSpacingMarks[] = {\n");
  UChar32 first = -1;
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const bool mark = c <= 0x10FFFF && u_charType(c) == U_NON_SPACING_MARK;
    if (mark && first < 0) first = c;
    if (!mark && first >= 0) {
      std::printf("    {0x%04X, 0x%04X},\n", static_cast<unsigned>(first),
                  static_cast<unsigned>(c - 1));
      first = -1;
    }
  }
  std::printf("};\n");
  return 0;
}
