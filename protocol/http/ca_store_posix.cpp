#include "protocol/http/ca_store.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace updater {
namespace {

const char* environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool is_folder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

void trust(CURL* handle, const char* file, const char* folder) {
  curl_easy_setopt(handle, CURLOPT_CAINFO, file);
  curl_easy_setopt(handle, CURLOPT_CAPATH, folder);
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, 0L);
}

}  // namespace

// SSL_CERT_FILE, else SSL_CERT_DIR (the names OpenSSL gives them), else the
// system's store as libcurl names it. Where the system has a hashed folder,
// it alone is used: the bundle holds the same roots, but a bundle is read
// whole for every handshake (some 150 certificates, about 1 MB in memory),
// while a folder gives up only the certificate of each issuer the chain asks
// for. The chain is verified against the same roots either way.
void set_ca_store(CURL* handle) {
  if (const char* bundle = environment_value("SSL_CERT_FILE")) {
    trust(handle, bundle, nullptr);
    return;
  }
  if (const char* folder = environment_value("SSL_CERT_DIR")) {
    trust(handle, nullptr, folder);
    return;
  }
  const CurlCaDefaults& defaults = curl_ca_defaults();
  if (defaults.folder && is_folder(*defaults.folder)) {
    trust(handle, nullptr, defaults.folder->c_str());
    return;
  }
  trust(handle, defaults.file ? defaults.file->c_str() : nullptr,
        defaults.folder ? defaults.folder->c_str() : nullptr);
}

}  // namespace updater
