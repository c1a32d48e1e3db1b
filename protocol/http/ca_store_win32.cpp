#include "protocol/http/ca_store.h"

#include <windows.h>

#include <string>
#include <string_view>

#include "protocol/text/utf8.h"

namespace updater {
namespace {

// An environment variable's value in UTF-8, read through the wide form: the
// ANSI environment cannot hold a path outside the code page (a bundle under
// a Japanese folder name, in code page 1252). Empty when unset.
std::string environment_utf8(const wchar_t* name) {
  std::wstring value(::GetEnvironmentVariableW(name, nullptr, 0), L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(value.data()), value.size()));
}

}  // namespace

void set_ca_store(CURL* handle) {
  // OpenSSL opens a UTF-8 file name through the wide calls.
  if (const std::string bundle = environment_utf8(L"SSL_CERT_FILE"); !bundle.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, 0L);
    return;
  }
  const CurlCaDefaults& defaults = curl_ca_defaults();
  curl_easy_setopt(handle, CURLOPT_CAINFO, defaults.file ? defaults.file->c_str() : nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, defaults.folder ? defaults.folder->c_str() : nullptr);
  // A libcurl built with OpenSSL has no CA bundle on Windows: every https
  // query would fail. The system's trusted roots are the ones to use.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace updater
