#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater {

// An answer file whose bytes cannot be decoded.
class AnswerDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes an answer file's bytes (byte-order mark, else the ANSI code page),
// cuts the text at its first U+0000 and joins its lines with nothing between
// them. Empty when the text has no line at all.
std::optional<std::u16string> read_answer_text(std::string_view file_bytes);

}  // namespace updater
