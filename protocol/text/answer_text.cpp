#include "protocol/text/answer_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "protocol/text/ansi_code_page.h"

namespace updater {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's own substitution gives U+001A for a single bad byte; an answer shows
// every byte it cannot map as U+FFFD instead.
void substitute_replacement_character(const void* /*context*/, UConverterToUnicodeArgs* args,
                                      const char* /*code_units*/, int32_t /*length*/,
                                      UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) {
    return;  // reset, close or clone: nothing to substitute
  }
  static const UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

std::string icu_converter_name(unsigned code_page) {
  // "windows-31j" is ICU's Windows-31J table (0x5C stays "\", NEC and IBM
  // extensions included), which is what Windows means by code page 932.
  if (code_page == 932) {
    return "windows-31j";
  }
  return "windows-" + std::to_string(code_page);
}

std::string hex_bytes(const char* bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char piece[4];
    std::snprintf(piece, sizeof piece, "%s%02X", i == 0 ? "" : " ",
                  static_cast<unsigned char>(bytes[i]));
    out += piece;
  }
  return out;
}

Converter open_converter(const std::string& name) {
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &error));
  if (U_FAILURE(error) || !converter) {
    throw AnswerDecodeError("cannot decode the answer: no converter for " + name + " (" +
                            u_errorName(error) + ")");
  }
  return converter;
}

// Collects a decoded text piece by piece as the answer's rule wants it: cut
// at its first U+0000, with every CR and LF removed. Each piece passes through
// a small buffer, so the text is written once, into room sized from the
// input, and never as a zero-filled copy of the whole.
class JoinedText {
 public:
  static constexpr std::size_t kPieceUnits = 16 * 1024;

  explicit JoinedText(std::size_t expected_units) { text_.reserve(expected_units); }

  // Room for the next piece.
  char16_t* piece() { return piece_; }

  // Takes the first `count` units of the piece, which may be changed in place.
  void add_piece(std::size_t count) {
    if (cut_) return;  // nothing after the U+0000 counts
    char16_t* const begin = piece_;
    char16_t* end = std::find(begin, begin + count, u'\0');
    if (end != begin + count) cut_ = true;
    if (end != begin) has_text_ = true;
    // Moves every unit but CR and LF to the front, without a branch per unit.
    char16_t* out = begin;
    for (const char16_t* in = begin; in != end; ++in) {
      *out = *in;
      out += (*in != u'\r') & (*in != u'\n');
    }
    text_.append(begin, out);
  }

  // Empty when the text, cut at its U+0000, has nothing in it: no line at all.
  std::optional<std::u16string> take() {
    if (!has_text_) return std::nullopt;
    return std::move(text_);
  }

 private:
  std::u16string text_;
  char16_t piece_[kPieceUnits];
  bool cut_ = false;
  bool has_text_ = false;
};

// ICU's Windows-31J table follows the IBM PC habit of rotating three control
// codes (0x1A gives U+001C, 0x1C gives U+007F, 0x7F gives U+001A); Windows
// maps them to themselves. No double-byte character decodes to one of these,
// so turning them back is exact.
void unrotate_ibm_controls(char16_t* units, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    switch (units[i]) {
      case u'\u001C':
        units[i] = u'\u001A';
        break;
      case u'\u007F':
        units[i] = u'\u001C';
        break;
      case u'\u001A':
        units[i] = u'\u007F';
        break;
      default:
        break;
    }
  }
}

[[noreturn]] void throw_ill_formed(const char* encoding, bool truncated, const char* sequence,
                                   std::size_t length, std::size_t offset) {
  throw AnswerDecodeError(std::string("the answer is not valid ") + encoding + ": " +
                          (truncated ? "truncated" : "invalid") + " byte sequence " +
                          hex_bytes(sequence, length) + " at byte offset " +
                          std::to_string(offset));
}

// Runs `bytes` through `converter` in one pass, piece by piece into `joined`.
// The converter's callback has already been set to substitute, so an error
// here is the converter's own.
void convert(UConverter* converter, std::string_view bytes, bool unrotate, JoinedText& joined) {
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  for (;;) {
    UChar* const piece = reinterpret_cast<UChar*>(joined.piece());
    UChar* target = piece;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, piece + JoinedText::kPieceUnits, &source, source_end,
                   nullptr, /*flush=*/true, &error);
    const auto count = static_cast<std::size_t>(target - piece);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) {
      char invalid[32];
      int8_t invalid_length = sizeof invalid;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter, invalid, &invalid_length, &ignored);
      if (U_FAILURE(ignored)) {
        invalid_length = 0;
      }
      const auto length = static_cast<std::size_t>(invalid_length);
      throw_ill_formed("text", error == U_TRUNCATED_CHAR_FOUND, invalid, length,
                       static_cast<std::size_t>(source - bytes.data()) - length);
    }
    if (unrotate) unrotate_ibm_controls(joined.piece(), count);
    joined.add_piece(count);
    if (error != U_BUFFER_OVERFLOW_ERROR) return;
  }
}

// Neither UTF-8 nor a Windows code page yields more UTF-16 units than bytes,
// so the text never needs more room than that; pages of it that are never
// written are never touched.
//
// UTF-8 is decoded by ICU's inline macros, not by a converter: opening one
// loads ICU's converter tables, which only the ANSI code page needs. The
// macros take the same maximal ill-formed subsequence as the converter does,
// so an error names the same bytes at the same offset.
std::optional<std::u16string> decode_utf8(std::string_view bytes, std::size_t mark_length) {
  const auto* const in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  auto joined = std::make_unique<JoinedText>(bytes.size());
  std::size_t count = 0;
  for (std::int64_t at = 0; at < length;) {
    const std::int64_t start = at;
    UChar32 c = 0;
    U8_NEXT(in, at, length, c);
    if (c < 0) {
      // A valid start that the text ends in the middle of is cut off.
      throw_ill_formed("UTF-8", at == length && U8_IS_LEAD(in[start]), bytes.data() + start,
                       static_cast<std::size_t>(at - start),
                       static_cast<std::size_t>(start) + mark_length);
    }
    if (count + 2 > JoinedText::kPieceUnits) {
      joined->add_piece(count);
      count = 0;
    }
    char16_t* const piece = joined->piece();
    if (U_IS_BMP(c)) {
      piece[count++] = static_cast<char16_t>(c);
    } else {
      piece[count++] = static_cast<char16_t>(U16_LEAD(c));
      piece[count++] = static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  joined->add_piece(count);
  return joined->take();
}

std::optional<std::u16string> decode_ansi(std::string_view bytes) {
  const unsigned code_page = ansi_code_page();
  Converter converter = open_converter(icu_converter_name(code_page));
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr,
                      &error);
  auto joined = std::make_unique<JoinedText>(bytes.size());
  convert(converter.get(), bytes, /*unrotate=*/code_page == 932, *joined);
  return joined->take();
}

std::optional<std::u16string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() == 1) {
    throw AnswerDecodeError(
        "the answer is not valid UTF-16: a single byte follows the byte-order mark");
  }
  // An odd last byte is no code unit and is dropped.
  const std::size_t units = bytes.size() / 2;
  auto joined = std::make_unique<JoinedText>(units);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t done = 0; done < units;) {
    const std::size_t count = std::min(units - done, JoinedText::kPieceUnits);
    char16_t* const piece = joined->piece();
    for (std::size_t i = 0; i < count; ++i, ++done) {
      const unsigned first = in[2 * done];
      const unsigned second = in[2 * done + 1];
      piece[i] =
          static_cast<char16_t>(little_endian ? (second << 8 | first) : (first << 8 | second));
    }
    joined->add_piece(count);
  }
  return joined->take();
}

bool starts_with(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

std::optional<std::u16string> read_answer_text(std::string_view file_bytes) {
  // The text ends at its first U+0000. A text with no line at all is no
  // answer. Any other text has at least one line (a lone break makes one
  // empty line), and its lines joined with nothing between them are the text
  // with every CR and LF removed.
  if (starts_with(file_bytes, "\xEF\xBB\xBF")) {
    return decode_utf8(file_bytes.substr(3), 3);
  }
  if (starts_with(file_bytes, "\xFF\xFE")) {
    return decode_utf16(file_bytes.substr(2), /*little_endian=*/true);
  }
  if (starts_with(file_bytes, "\xFE\xFF")) {
    return decode_utf16(file_bytes.substr(2), /*little_endian=*/false);
  }
  return decode_ansi(file_bytes);
}

}  // namespace updater
