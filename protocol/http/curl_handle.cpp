#include "protocol/http/curl_handle.h"

#include "protocol/http/http_error.h"
#include "protocol/http/openssl_start.h"

namespace updater {

namespace {

CURLcode initialise_libraries() {
  start_openssl();
  return curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace

void ensure_curl_initialised() {
  // Never cleaned up: libcurl stays usable until the process ends.
  static const CURLcode result = initialise_libraries();
  if (result != CURLE_OK) {
    throw HttpError(std::string("the HTTP library cannot be initialised: ") +
                    curl_easy_strerror(result));
  }
}

}  // namespace updater
