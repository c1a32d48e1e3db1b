#pragma once

#include <string_view>

namespace updater {

// `text` without leading blanks and tabs and without trailing blanks, tabs
// and line breaks: a header line as it is shown and compared.
std::string_view trim_header_line(std::string_view text);

// True when `line` starts like a status line ("HTTP/" in any letter case).
bool looks_like_status_line(std::string_view line);

// The code of a status line, read from the line's own bytes: "HTTP/" in any
// letter case, a version of digits and dots, spaces, exactly three digits,
// then the end of the line or a space and the reason. Blanks and the line
// break around the line are ignored. -1 for any other line, such as
// "HTTP/201 OK" or "HTTP/2302 Found", whose codes a laxer reader would take
// as 1 and 302.
int status_code_of(std::string_view line);

}  // namespace updater
