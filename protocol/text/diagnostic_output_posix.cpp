/*
 * Writes support text to a stream without conversion and flushes it at once, so nothing stays
 * buffered.
 */
#include "protocol/text/diagnostic_output.h"

namespace updater {

void write_text_for_support(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void write_diagnostic_line(std::string_view line) { write_text_for_support(stderr, line); }

}  // namespace updater
