#pragma once

#include <cstdio>
#include <string_view>

namespace updater {

// Writes one diagnostic line (UTF-8, ending in a line break) where support
// can read it: standard error, and on Windows also the debugger output,
// since a program with a window has no standard error of its own unless it
// was started from a console or with its output redirected.
void write_diagnostic_line(std::string_view line);

// Writes `text` (UTF-8) to `stream` and flushes it; on Windows also to the
// debugger output, for the same reason.
void write_text_for_support(std::FILE* stream, std::string_view text);

}  // namespace updater
