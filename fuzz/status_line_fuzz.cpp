// The status line parser against a plain reading of the rule it follows: the
// code it gives must be the one a regular expression of the rule finds, and
// blanks and line breaks around the line must not change it.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/http/status_line.h"

namespace {

// "HTTP/" in any letter case, digits and dots, spaces, three digits, then
// the end or a space and anything.
int reference_code(std::string_view trimmed) {
  static const std::regex rule(R"(^[Hh][Tt][Tt][Pp]/[0-9.]+ +([0-9]{3})( [\s\S]*)?$)");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(trimmed.begin(), trimmed.end(), match, rule)) return -1;
  return std::stoi(match[1].str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  const std::string_view line = fuzz::as_bytes(data, size);
  if (line.size() > 4096) return 0;  // a status line is short; the regex is slow on long ones
  const int code = status_code_of(line);
  const std::string_view trimmed = trim_header_line(line);
  if (trim_header_line(trimmed) != trimmed)
    fuzz::property_failed("trimming twice changes the line");
  if (code < -1 || code > 999) fuzz::property_failed("a code out of range", std::string(line));
  if (code != reference_code(trimmed)) {
    fuzz::property_failed("the code differs from the rule's", std::string(line));
  }
  if (status_code_of(" \t" + std::string(line) + "\r\n") != code) {
    fuzz::property_failed("blanks and a line break around the line change its code",
                          std::string(line));
  }
  return 0;
}
