/*
 * Writes support text to a stream and flushes it, then sends a UTF-16 copy of it to the debugger
 * output.
 */
#include "protocol/text/diagnostic_output.h"

#include <windows.h>

#include <string>

#include "protocol/text/utf8.h"

namespace updater {

void write_text_for_support(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  // OutputDebugStringW takes wide text that ends in U+0000, and c_str() of the converted copy
  // supplies that.
  const std::u16string wide = from_utf8(text);
  ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
}

void write_diagnostic_line(std::string_view line) { write_text_for_support(stderr, line); }

}  // namespace updater
