// The read-back of an answer file: any bytes, with or without a byte-order
// mark. A text comes back without line breaks and without U+0000, or the
// decoding fails with its own error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/text/answer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  std::optional<std::u16string> text;
  try {
    text = read_answer_text(fuzz::as_bytes(data, size));
  } catch (const AnswerDecodeError&) {
    return 0;  // a file that is no text of its encoding: the error the caller reports
  }
  if (!text) return 0;  // no line at all
  if (text->size() > size) fuzz::property_failed("the text has more units than the file bytes");
  for (const char16_t unit : *text) {
    if (unit == u'\r' || unit == u'\n') fuzz::property_failed("a line break survived the join");
    if (unit == u'\0') fuzz::property_failed("the text goes on after a U+0000");
  }
  return 0;
}
