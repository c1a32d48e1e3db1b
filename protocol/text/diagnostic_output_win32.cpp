#include "protocol/text/diagnostic_output.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "protocol/text/utf8.h"

namespace updater {

void write_diagnostic_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  const std::u16string text = from_utf8(line);
  ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.c_str()));
}

}  // namespace updater
