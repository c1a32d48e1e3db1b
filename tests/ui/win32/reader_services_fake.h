#pragma once

#include <windows.h>
// After windows.h.
#include <oleacc.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/import_hook.h"

namespace updater::win32::testing {

// Stands in, for the object's lifetime, for the system's annotation service
// (CoCreateInstance of oleacc's AccPropServices) and for UI Automation's
// notification (found with GetProcAddress), and records what the program
// asks of them: Wine 8 implements neither. Everything else passes on to the
// system. One at a time.
class ReaderServicesFake {
 public:
  struct Annotation {
    HWND control;
    GUID property;
    std::u16string text;  // a text annotation
    LONG number;          // a number annotation
  };
  struct Notification {
    HWND control;
    std::u16string text;
    int kind;
    int processing;
  };

  ReaderServicesFake();
  ~ReaderServicesFake();
  ReaderServicesFake(const ReaderServicesFake&) = delete;
  ReaderServicesFake& operator=(const ReaderServicesFake&) = delete;

  // The annotation of `property` on `control`'s client object; null when
  // there is none (never set, or cleared).
  const Annotation* annotation(HWND control, const GUID& property) const;
  const std::vector<Annotation>& annotations() const { return annotations_; }
  const std::vector<Notification>& notifications() const { return notifications_; }

  static const GUID kName;
  static const GUID kLiveSetting;

 private:
  class Services;
  static HRESULT WINAPI create_instance(REFCLSID type, LPUNKNOWN outer, DWORD context,
                                        REFIID interface_id, LPVOID* made);
  static FARPROC WINAPI proc_address(HMODULE library, LPCSTR name);
  static HRESULT WINAPI host_provider(HWND control, IUnknown** provider);
  static HRESULT WINAPI raise(IUnknown* provider, int kind, int processing, BSTR text, BSTR id);

  void set(HWND control, const GUID& property, std::u16string text, LONG number);
  void clear(HWND control, const GUID* properties, int count);

  std::vector<Annotation> annotations_;
  std::vector<Notification> notifications_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<updater::testing::ImportHook> create_hook_;
  std::unique_ptr<updater::testing::ImportHook> proc_hook_;
};

}  // namespace updater::win32::testing
