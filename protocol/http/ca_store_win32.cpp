#include "protocol/http/ca_store.h"

#include <cstdlib>

namespace updater {

void set_ca_store(CURL* handle) {
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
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
