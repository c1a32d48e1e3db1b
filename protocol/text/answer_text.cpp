#include "protocol/text/answer_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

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

// Runs `bytes` through `converter` in one pass. `strict_name` names the
// encoding when an invalid sequence must fail the read; otherwise the
// converter's callback has already been set to substitute.
std::u16string convert(UConverter* converter, std::string_view bytes, std::size_t mark_length,
                       const char* strict_name) {
  // Neither UTF-8 nor a Windows code page yields more UTF-16 units than bytes,
  // so one allocation normally suffices; the loop grows it if ICU ever asks.
  std::u16string text(bytes.size(), u'\0');
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  std::size_t written = 0;
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(text.data()) + written;
    UChar* const target_begin = target;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, reinterpret_cast<UChar*>(text.data()) + text.size(), &source,
                   source_end, nullptr, /*flush=*/true, &error);
    written += static_cast<std::size_t>(target - target_begin);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      text.resize(text.size() + text.size() / 2 + 16);
      continue;
    }
    if (U_FAILURE(error)) {
      char invalid[32];
      int8_t invalid_length = sizeof invalid;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter, invalid, &invalid_length, &ignored);
      if (U_FAILURE(ignored)) {
        invalid_length = 0;
      }
      const auto offset = static_cast<std::size_t>(source - bytes.data()) -
                          static_cast<std::size_t>(invalid_length) + mark_length;
      throw AnswerDecodeError(
          std::string("the answer is not valid ") + (strict_name ? strict_name : "text") + ": " +
          (error == U_TRUNCATED_CHAR_FOUND ? "truncated" : "invalid") + " byte sequence " +
          hex_bytes(invalid, invalid_length) + " at byte offset " + std::to_string(offset));
    }
    break;
  }
  text.resize(written);
  return text;
}

std::u16string decode_utf8(std::string_view bytes, std::size_t mark_length) {
  Converter converter = open_converter("UTF-8");
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  return convert(converter.get(), bytes, mark_length, "UTF-8");
}

// ICU's Windows-31J table follows the IBM PC habit of rotating three control
// codes (0x1A gives U+001C, 0x1C gives U+007F, 0x7F gives U+001A); Windows
// maps them to themselves. No double-byte character decodes to one of these,
// so turning them back is exact.
void unrotate_ibm_controls(std::u16string& text) {
  for (char16_t& unit : text) {
    switch (unit) {
      case u'\u001C':
        unit = u'\u001A';
        break;
      case u'\u007F':
        unit = u'\u001C';
        break;
      case u'\u001A':
        unit = u'\u007F';
        break;
      default:
        break;
    }
  }
}

std::u16string decode_ansi(std::string_view bytes) {
  const unsigned code_page = ansi_code_page();
  Converter converter = open_converter(icu_converter_name(code_page));
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), substitute_replacement_character, nullptr, nullptr, nullptr,
                      &error);
  std::u16string text = convert(converter.get(), bytes, 0, nullptr);
  if (code_page == 932) {
    unrotate_ibm_controls(text);
  }
  return text;
}

std::u16string decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() == 1) {
    throw AnswerDecodeError(
        "the answer is not valid UTF-16: a single byte follows the byte-order mark");
  }
  // An odd last byte is no code unit and is dropped.
  std::u16string text(bytes.size() / 2, u'\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned first = in[2 * i];
    const unsigned second = in[2 * i + 1];
    text[i] = static_cast<char16_t>(little_endian ? (second << 8 | first) : (first << 8 | second));
  }
  return text;
}

bool starts_with(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

std::optional<std::u16string> read_answer_text(std::string_view file_bytes) {
  std::u16string text;
  if (starts_with(file_bytes, "\xEF\xBB\xBF")) {
    text = decode_utf8(file_bytes.substr(3), 3);
  } else if (starts_with(file_bytes, "\xFF\xFE")) {
    text = decode_utf16(file_bytes.substr(2), /*little_endian=*/true);
  } else if (starts_with(file_bytes, "\xFE\xFF")) {
    text = decode_utf16(file_bytes.substr(2), /*little_endian=*/false);
  } else {
    text = decode_ansi(file_bytes);
  }

  // The text ends at its first U+0000.
  if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) {
    text.resize(nul);
  }
  // A text with no line at all is no answer. Any other text has at least one
  // line (a lone break makes one empty line), and its lines joined with
  // nothing between them are the text with every CR and LF removed.
  if (text.empty()) {
    return std::nullopt;
  }
  std::erase_if(text, [](char16_t unit) { return unit == u'\r' || unit == u'\n'; });
  return text;
}

}  // namespace updater
