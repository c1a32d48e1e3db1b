// The parts of the URL module that run curl's own URL parser.
#include "protocol/http/url.h"

#include <curl/curl.h>

#include <new>
#include <string>

#include "protocol/http/curl_handle.h"

namespace updater {
namespace {

// Any scheme is parsed (the caller decides which it allows). A URL keeps the
// dot segments of its path as it goes on the wire; a reference resolved
// against it loses them, as in a browser.
constexpr unsigned int kReferenceFlags = CURLU_NON_SUPPORT_SCHEME;
constexpr unsigned int kUrlFlags = kReferenceFlags | CURLU_PATH_AS_IS;

CurlUrl new_url_handle() {
  ensure_curl_initialised();
  CurlUrl handle(curl_url());
  if (!handle) throw std::bad_alloc();
  return handle;
}

void set_url(CURLU* handle, std::string_view url, unsigned int flags) {
  const CURLUcode code = curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), flags);
  if (code != CURLUE_OK) throw UrlError(curl_url_strerror(code));
}

ParsedUrl parts_of(CURLU* handle) {
  ParsedUrl url;
  url.text = url_part(handle, CURLUPART_URL).value_or("");
  url.scheme = url_part(handle, CURLUPART_SCHEME).value_or("");
  url.host = url_part(handle, CURLUPART_HOST).value_or("");
  url.written_port = url_part(handle, CURLUPART_PORT);
  url.port = url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  url.path = url_part(handle, CURLUPART_PATH).value_or("");
  return url;
}

}  // namespace

std::optional<std::string> url_part(CURLU* handle, CURLUPart which, unsigned int flags) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const CurlString owned(raw);
  return std::string(raw);
}

ParsedUrl parse_url(std::string_view url) {
  const CurlUrl handle = new_url_handle();
  set_url(handle.get(), url, kUrlFlags);
  return parts_of(handle.get());
}

ParsedUrl resolve_url(std::string_view base, std::string_view reference) {
  const CurlUrl handle = new_url_handle();
  set_url(handle.get(), base, kUrlFlags);
  set_url(handle.get(), reference, kReferenceFlags);
  return parts_of(handle.get());
}

}  // namespace updater
