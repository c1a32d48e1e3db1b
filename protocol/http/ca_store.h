#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace updater {

// The trusted roots that this libcurl build names when nothing else is asked
// for: a bundle file, a folder of certificates named by their subject's hash,
// either or both. Read once.
struct CurlCaDefaults {
  std::optional<std::string> file;
  std::optional<std::string> folder;
};
const CurlCaDefaults& curl_ca_defaults();

// Points `handle` at the roots a request trusts. SSL_CERT_FILE, when set,
// names the only bundle trusted; otherwise the platform's own store applies.
void set_ca_store(CURL* handle);

}  // namespace updater
