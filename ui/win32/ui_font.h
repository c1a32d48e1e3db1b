#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace updater::win32 {

struct FontDeleter {
  void operator()(HFONT font) const noexcept { ::DeleteObject(font); }
};
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The system's font for message texts ("Segoe UI" on current Windows) at
// `dots_per_inch`, its em `size` device-independent units high. Raises
// std::runtime_error when no font can be made.
UniqueFont make_ui_font(int size, UINT dots_per_inch);

}  // namespace updater::win32
