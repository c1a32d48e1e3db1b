/*
 * Reads status lines strictly, from their own bytes. trim_header_line strips the blanks and line
 * break around a line, looks_like_status_line checks the prefix, and status_code_of walks the
 * version, the spaces and exactly three digits, giving -1 as soon as the shape differs.
 */
#include "protocol/http/status_line.h"

#include <cctype>
#include <cstddef>

#include "protocol/text/ascii_case.h"

namespace updater {
namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string_view trim_header_line(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool looks_like_status_line(std::string_view line) {
  return starts_with_ignoring_ascii_case(line, "HTTP/");
}

int status_code_of(std::string_view line) {
  line = trim_header_line(line);
  if (!looks_like_status_line(line)) return -1;
  // Skips the five bytes of "HTTP/", which the check above has just matched.
  line.remove_prefix(5);
  std::size_t at = 0;
  while (at < line.size() && (is_digit(line[at]) || line[at] == '.')) ++at;
  // The version must be followed by a space. In "HTTP/2302 Found" the version is "2302", and
  // "Found" then fails the digit check.
  if (at == 0 || at == line.size() || line[at] != ' ') return -1;
  while (at < line.size() && line[at] == ' ') ++at;
  // "HTTP/201 OK" reads "201" as the version, which leaves only "OK", so it gives -1 here.
  if (line.size() - at < 3) return -1;
  int code = 0;
  for (const std::size_t end = at + 3; at < end; ++at) {
    if (!is_digit(line[at])) return -1;
    code = code * 10 + (line[at] - '0');
  }
  // A fourth digit, as in "HTTP/1.1 2000", is no code.
  if (at < line.size() && line[at] != ' ') return -1;
  return code;
}

}  // namespace updater
