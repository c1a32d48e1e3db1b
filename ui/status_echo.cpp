#include "ui/status_echo.h"

#include <QByteArray>
#include <QStringView>
#include <cstdio>
#include <string>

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
    const QByteArray utf8 = QStringView(line).toUtf8();
    std::fputs("status: ", stdout);
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
}

}  // namespace updater
