#include "ui/win32/accessibility.h"

#include <algorithm>
#include <array>
#include <string>

namespace updater::win32 {
namespace {

// The identifiers of the annotation service and its properties, spelled out
// here: the toolchain's import libraries give some of them as code, not data.
constexpr CLSID kAccPropServicesClass{
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr IID kAccPropServicesInterface{
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr MSAAPROPID kNameProperty{
    0x608d3df8, 0x8128, 0x4aa7, {0xa4, 0x28, 0xf5, 0x5e, 0x49, 0x26, 0x72, 0x91}};
// UI Automation's LiveSetting property, which the annotation service carries.
constexpr MSAAPROPID kLiveSettingProperty{
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kLiveSettingPolite = 1;
constexpr std::array<MSAAPROPID, 2> kOurProperties{kNameProperty, kLiveSettingProperty};

// UI Automation's notification values: an action ended; of several queued,
// the latest one is spoken, and it is important.
constexpr int kNotificationActionCompleted = 2;
constexpr int kNotificationImportantMostRecent = 1;
constexpr wchar_t kNotificationActivity[] = L"brindlow_update.status";

using HostProviderFromHwnd = HRESULT(WINAPI*)(HWND, IUnknown**);
using RaiseNotificationEvent = HRESULT(WINAPI*)(IUnknown*, int, int, BSTR, BSTR);

// The library of UI Automation, from the system folder only; it stays
// loaded once it was (UI Automation may keep threads of its own in it).
HMODULE automation_library() {
  if (HMODULE loaded = ::GetModuleHandleW(L"uiautomationcore.dll")) return loaded;
  return ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <typename Function>
Function function_of(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

}  // namespace

ReaderAnnotations::ReaderAnnotations() {
  // The service lives in oleacc, which COM loads from the path its
  // registration names. Loaded from the system folder first, that copy is
  // the one COM finds, whatever the registration says.
  library_ = ::LoadLibraryExW(L"oleacc.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library_ == nullptr) return;
  if (::CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER,
                         kAccPropServicesInterface, reinterpret_cast<void**>(&services_)) != S_OK) {
    services_ = nullptr;
  }
}

ReaderAnnotations::~ReaderAnnotations() {
  clear_all();
  if (services_ != nullptr) services_->Release();
  if (library_ != nullptr) ::FreeLibrary(library_);
}

void ReaderAnnotations::set_name(HWND control, std::u16string_view name) {
  if (services_ == nullptr) return;
  const std::u16string text(name);
  if (SUCCEEDED(services_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                          kNameProperty,
                                          reinterpret_cast<const wchar_t*>(text.c_str())))) {
    remember(control);
  }
}

void ReaderAnnotations::mark_live_region(HWND control) {
  if (services_ == nullptr) return;
  VARIANT polite{};
  polite.vt = VT_I4;
  polite.lVal = kLiveSettingPolite;
  if (SUCCEEDED(services_->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                       kLiveSettingProperty, polite))) {
    remember(control);
  }
}

void ReaderAnnotations::clear(HWND control) {
  const auto found = std::find(annotated_.begin(), annotated_.end(), control);
  if (found == annotated_.end()) return;
  annotated_.erase(found);
  services_->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                            kOurProperties.data(), static_cast<int>(kOurProperties.size()));
}

void ReaderAnnotations::clear_all() {
  while (!annotated_.empty()) clear(annotated_.back());
}

void ReaderAnnotations::remember(HWND control) {
  if (std::find(annotated_.begin(), annotated_.end(), control) == annotated_.end()) {
    annotated_.push_back(control);
  }
}

bool raise_notification(HWND control, std::u16string_view text) {
  HMODULE library = automation_library();
  if (library == nullptr) return false;
  const auto raise = function_of<RaiseNotificationEvent>(library, "UiaRaiseNotificationEvent");
  const auto host_provider = function_of<HostProviderFromHwnd>(library, "UiaHostProviderFromHwnd");
  if (raise == nullptr || host_provider == nullptr) return false;
  IUnknown* provider = nullptr;
  if (host_provider(control, &provider) != S_OK || provider == nullptr) return false;
  const std::u16string spoken(text);
  BSTR display = ::SysAllocStringLen(reinterpret_cast<const wchar_t*>(spoken.data()),
                                     static_cast<UINT>(spoken.size()));
  BSTR activity = ::SysAllocString(kNotificationActivity);
  const bool raised = display != nullptr && activity != nullptr &&
                      SUCCEEDED(raise(provider, kNotificationActionCompleted,
                                      kNotificationImportantMostRecent, display, activity));
  ::SysFreeString(activity);
  ::SysFreeString(display);
  provider->Release();
  return raised;
}

}  // namespace updater::win32
