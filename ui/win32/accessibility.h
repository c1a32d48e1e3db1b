#pragma once

#include <windows.h>
// After windows.h.
#include <oleacc.h>

#include <string_view>
#include <vector>

namespace updater::win32 {

// What a screen reader learns of the window beyond what the standard
// controls say of themselves, through the system's annotation service:
// a control's name, and which control is a live region. Every part is
// optional: where COM is not initialised on this thread, or the system (or
// Wine) does not implement the service, nothing is annotated and the window
// works as before.
class ReaderAnnotations {
 public:
  ReaderAnnotations();
  // Takes every annotation off again.
  ~ReaderAnnotations();
  ReaderAnnotations(const ReaderAnnotations&) = delete;
  ReaderAnnotations& operator=(const ReaderAnnotations&) = delete;

  // Readers speak `name` for the control, whatever its own text says.
  void set_name(HWND control, std::u16string_view name);
  // Readers speak a change of the control's text when they are idle
  // (a polite live region).
  void mark_live_region(HWND control);
  // Takes off what this object put on `control`: before the control goes.
  void clear(HWND control);
  void clear_all();

 private:
  void remember(HWND control);

  // oleacc, held while the service is in use.
  HMODULE library_ = nullptr;
  IAccPropServices* services_ = nullptr;
  std::vector<HWND> annotated_;
};

// Asks UI Automation to speak `text` now, as the outcome of an action of
// `control`'s window (Windows 10 1709 and later). Returns false where the
// system has no such notification (older systems, Wine 8), or it failed.
bool raise_notification(HWND control, std::u16string_view text);

}  // namespace updater::win32
