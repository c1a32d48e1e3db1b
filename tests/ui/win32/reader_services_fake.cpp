/*
 * Stands in for the annotation service and for UI Automation's notification calls, and records
 * what the program asks of them. The constructor sets the static `current` and hooks
 * CoCreateInstance and GetProcAddress in the program's imports. When the annotation class is
 * created, `create_instance` returns the single `Services` object; its per-window calls feed `set`
 * and `clear`, which keep `annotations_`. `proc_address` hands out `host_provider` and `raise`:
 * the first wraps a window in a `Provider`, and the second reads that window back when it records
 * a notification. Other calls go on to the hooked originals.
 */
#include "tests/ui/win32/reader_services_fake.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace updater::win32::testing {
namespace {

// The documented identifiers, spelled out apart from the program's own.
constexpr CLSID kServicesClass{
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kServicesInterface{
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};

// The one live fake, reached by the static hook functions; the constructor sets it and the
// destructor clears it.
ReaderServicesFake* current = nullptr;

// The host provider of a window, as UI Automation would hand it out.
class Provider : public IUnknown {
 public:
  // Keeps only the window, so that `raise` can tell which control a notification came from.
  explicit Provider(HWND control) : control_(control) {}
  HWND control() const { return control_; }
  HRESULT WINAPI QueryInterface(REFIID, void** made) override {
    *made = nullptr;
    // Answers every interface request with E_NOINTERFACE, so callers can only hold the provider
    // and release it.
    return E_NOINTERFACE;
  }
  ULONG WINAPI AddRef() override { return ++references_; }
  ULONG WINAPI Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Private, so only `Release` reaching zero deletes the provider.
  virtual ~Provider() = default;
  HWND control_;
  // Starts at one, for the reference that `host_provider` hands to its caller.
  ULONG references_ = 1;
};

std::u16string text_of(const wchar_t* text) {
  // wchar_t is 16-bit UTF-16 on Windows, so the text is reinterpreted, not converted; a null
  // pointer becomes an empty string.
  return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : u"";
}

}  // namespace

const GUID ReaderServicesFake::kName{
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
const GUID ReaderServicesFake::kLiveSetting{
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};

// Only annotations of a control's client object itself are taken; any other
// object would not be what a reader reads for the control.
class ReaderServicesFake::Services : public IAccPropServices {
 public:
  explicit Services(ReaderServicesFake& owner) : owner_(owner) {}

  HRESULT WINAPI QueryInterface(REFIID id, void** made) override {
    // Returns this same object for the services interface and for IUnknown, and adds a reference
    // for the caller.
    if (IsEqualIID(id, kServicesInterface) || IsEqualIID(id, __uuidof(IUnknown))) {
      *made = this;
      AddRef();
      return S_OK;
    }
    *made = nullptr;
    return E_NOINTERFACE;
  }
  ULONG WINAPI AddRef() override { return ++references; }
  // Only counts and never deletes: `services_` owns the object.
  ULONG WINAPI Release() override { return --references; }

  HRESULT WINAPI SetHwndProp(HWND control, DWORD object, DWORD child, MSAAPROPID property,
                             VARIANT value) override {
    // Only 32-bit integer values are taken, and they are stored with empty text.
    if (!on_client(object, child) || value.vt != VT_I4) return E_INVALIDARG;
    owner_.set(control, property, u"", value.lVal);
    return S_OK;
  }
  HRESULT WINAPI SetHwndPropStr(HWND control, DWORD object, DWORD child, MSAAPROPID property,
                                LPCWSTR text) override {
    if (!on_client(object, child)) return E_INVALIDARG;
    // Text annotations are stored with the number 0.
    owner_.set(control, property, text_of(text), 0);
    return S_OK;
  }
  HRESULT WINAPI ClearHwndProps(HWND control, DWORD object, DWORD child,
                                const MSAAPROPID* properties, int count) override {
    if (!on_client(object, child)) return E_INVALIDARG;
    owner_.clear(control, properties, count);
    return S_OK;
  }

  // Not used by the window.
  HRESULT WINAPI SetPropValue(const BYTE*, DWORD, MSAAPROPID, VARIANT) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI SetPropServer(const BYTE*, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                               AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ClearProps(const BYTE*, DWORD, const MSAAPROPID*, int) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                   AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE**, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI DecomposeHwndIdentityString(const BYTE*, DWORD, HWND*, DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return E_NOTIMPL; }
  HRESULT WINAPI SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT WINAPI SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID*, int, IAccPropServer*,
                                    AnnoScope) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ClearHmenuProps(HMENU, DWORD, const MSAAPROPID*, int) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI ComposeHmenuIdentityString(HMENU, DWORD, BYTE**, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT WINAPI DecomposeHmenuIdentityString(const BYTE*, DWORD, HMENU*, DWORD*) override {
    return E_NOTIMPL;
  }

  ULONG references = 1;

 private:
  static bool on_client(DWORD object, DWORD child) {
    // OBJID_CLIENT is negative and arrives as a DWORD, so it is compared as LONG.
    return static_cast<LONG>(object) == OBJID_CLIENT && child == CHILDID_SELF;
  }
  ReaderServicesFake& owner_;
};

ReaderServicesFake::ReaderServicesFake() : services_(std::make_unique<Services>(*this)) {
  // Two fakes would contend for `current` and hook the same imports twice.
  if (current != nullptr) throw std::logic_error("one ReaderServicesFake at a time");
  // The hooks pass other calls on through this object: it is there first.
  current = this;
  // The hooks go in only after `current` is set, because the replacement functions read `current`
  // as soon as they can be called.
  create_hook_ = std::make_unique<updater::testing::ImportHook>(
      "ole32.dll", "CoCreateInstance", reinterpret_cast<void*>(&create_instance));
  proc_hook_ = std::make_unique<updater::testing::ImportHook>(
      "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&proc_address));
}

ReaderServicesFake::~ReaderServicesFake() {
  // The hooks come out before `current` is cleared, so no replacement runs while `current` is
  // null.
  proc_hook_.reset();
  create_hook_.reset();
  current = nullptr;
}

const ReaderServicesFake::Annotation* ReaderServicesFake::annotation(HWND control,
                                                                     const GUID& property) const {
  for (const Annotation& entry : annotations_) {
    if (entry.control == control && IsEqualGUID(entry.property, property)) return &entry;
  }
  return nullptr;
}

void ReaderServicesFake::set(HWND control, const GUID& property, std::u16string text, LONG number) {
  // Clears the pair first, so each control/property pair has at most one entry: setting the name
  // to "A" and then to "B" leaves only "B".
  clear(control, &property, 1);
  annotations_.push_back({control, property, std::move(text), number});
}

void ReaderServicesFake::clear(HWND control, const GUID* properties, int count) {
  // With `count` 0, `any_of` over the empty range is false, so nothing is erased.
  std::erase_if(annotations_, [&](const Annotation& entry) {
    return entry.control == control &&
           std::any_of(properties, properties + count,
                       [&](const GUID& property) { return IsEqualGUID(entry.property, property); });
  });
}

HRESULT WINAPI ReaderServicesFake::create_instance(REFCLSID type, LPUNKNOWN outer, DWORD context,
                                                   REFIID interface_id, LPVOID* made) {
  // Only the annotation class is answered here; the outer object and the context are ignored, and
  // the caller gets the shared `Services` object with a reference added.
  if (current != nullptr && IsEqualCLSID(type, kServicesClass)) {
    return current->services_->QueryInterface(interface_id, made);
  }
  using Original = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  return current->create_hook_->original<Original>()(type, outer, context, interface_id, made);
}

FARPROC WINAPI ReaderServicesFake::proc_address(HMODULE library, LPCSTR name) {
  // A name, not an ordinal.
  if (reinterpret_cast<ULONG_PTR>(name) >> 16 != 0) {
    if (std::strcmp(name, "UiaHostProviderFromHwnd") == 0) {
      // The fakes are returned for these names whatever `library` is.
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&host_provider));
    }
    if (std::strcmp(name, "UiaRaiseNotificationEvent") == 0) {
      return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&raise));
    }
  }
  using Original = FARPROC(WINAPI*)(HMODULE, LPCSTR);
  return current->proc_hook_->original<Original>()(library, name);
}

HRESULT WINAPI ReaderServicesFake::host_provider(HWND control, IUnknown** provider) {
  *provider = new Provider(control);
  return S_OK;
}

HRESULT WINAPI ReaderServicesFake::raise(IUnknown* provider, int kind, int processing, BSTR text,
                                         BSTR) {
  // `provider` must come from `host_provider`, because of the static_cast. The length comes from
  // SysStringLen, so embedded nulls are kept. The last argument is not recorded.
  current->notifications_.push_back(
      {static_cast<Provider*>(provider)->control(),
       std::u16string(reinterpret_cast<const char16_t*>(text), ::SysStringLen(text)), kind,
       processing});
  return S_OK;
}

}  // namespace updater::win32::testing
