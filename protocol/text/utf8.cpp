/*
 * Converts between UTF-16 and UTF-8 with ICU's substituting converters: each output is sized for
 * the worst case, then trimmed to the length that ICU reports.
 */
#include "protocol/text/utf8.h"

#include <unicode/ustring.h>

#include <cstdint>

namespace updater {

namespace {
// This is the substitute that ICU writes for each ill-formed sequence.
constexpr UChar32 kReplacement = 0xFFFD;
}

std::string to_utf8(std::u16string_view text) {
  if (text.empty()) return {};
  // Three bytes per code unit covers every code unit, U+FFFD included.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // For example, a surrogate pair is two code units and becomes four bytes, which is within the
  // six bytes reserved for it.
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), kReplacement, nullptr, &status);
  // If ICU reports failure, the result is emptied rather than returned half written.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::u16string from_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Never more code units than bytes.
  std::u16string out(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), kReplacement, nullptr, &status);
  // As above, a failed conversion returns empty text.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace updater
