#include "ui/status_echo.h"

#include <cstdio>
#include <string>

#include "protocol/text/utf8.h"

namespace updater {
namespace {

#ifdef UPDATER_STATUS_ECHO
constexpr bool kStatusEcho = true;
#else
constexpr bool kStatusEcho = false;
#endif

}  // namespace

void echo_status(std::u16string_view text) {
  if constexpr (kStatusEcho) {
    // One status, one line: every line break (CR LF, or a lone CR or LF)
    // becomes " / ", so a reader never mistakes a status's second line for
    // the next status.
    std::u16string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t unit = text[i];
      if (unit == u'\r' || unit == u'\n') {
        if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        line += u" / ";
      } else {
        line += unit;
      }
    }
    const std::string utf8 = to_utf8(line);
    std::fputs("status: ", stdout);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

}  // namespace updater
