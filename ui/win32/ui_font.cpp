#include "ui/win32/ui_font.h"

#include <stdexcept>

#include "ui/window_layout.h"

namespace updater::win32 {

UniqueFont make_ui_font(int size, UINT dots_per_inch) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font{};
  font.lfCharSet = DEFAULT_CHARSET;
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                   dots_per_inch)) {
    font = metrics.lfMessageFont;
  }
  // A negative height asks for the em square, as the layout's sizes mean.
  font.lfHeight = -layout::scaled(size, static_cast<int>(dots_per_inch));
  UniqueFont made(::CreateFontIndirectW(&font));
  if (!made) throw std::runtime_error("cannot create the window's font");
  return made;
}

}  // namespace updater::win32
