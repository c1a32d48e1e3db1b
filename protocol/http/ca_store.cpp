/*
 * Asks a throwaway libcurl handle, once per process, which CA bundle file and certificate folder
 * this build uses by default, and keeps that answer for every later caller.
 */
#include "protocol/http/ca_store.h"

#include "protocol/http/curl_handle.h"

namespace updater {

const CurlCaDefaults& curl_ca_defaults() {
  static const CurlCaDefaults defaults = [] {
    CurlCaDefaults found;
    CurlEasy probe(curl_easy_init());
    if (!probe) return found;
    char* value = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value) {
      found.file = value;
    }
    value = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value) {
      found.folder = value;
    }
    return found;
  }();
  return defaults;
}

}  // namespace updater
