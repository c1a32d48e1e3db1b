// The request-target mend, on any URL and on any Location. Two properties:
// what goes into the request line (the path and query curl takes from the
// mended text) holds no byte that cannot stand in a request target; and the
// host curl reads from a mended URL or Location is the host it names, its
// authority delimited as for any URL (up to the first "/", "?" or "#"). A
// URL that names no host (an empty authority) gets none: curl refuses it.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/http/curl_handle.h"
#include "protocol/http/request_target.h"

namespace {

using updater::CurlString;
using updater::CurlUrl;

// The flags the client parses its request URLs and Locations with.
constexpr unsigned int kRequestFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
constexpr std::string_view kBase = "http://127.0.0.1:8080/dir/page?q=1";

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const CurlString owned(raw);
  return std::string(raw);
}

CurlUrl parsed(std::string_view base, std::string_view reference) {
  CurlUrl handle(curl_url());
  if (!handle) std::abort();
  if (!base.empty() && curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(),
                                    kRequestFlags) != CURLUE_OK) {
    return nullptr;
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(),
                   base.empty() ? kRequestFlags : CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return handle;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

void require_target_bytes(std::string_view text, const char* what, std::string_view input) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const bool bad =
        byte <= 0x20 || byte >= 0x7F ||
        std::string_view("\"#<>\\^`{|}").find(static_cast<char>(byte)) != std::string_view::npos ||
        (byte == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])));
    if (bad) {
      updater::fuzz::property_failed(what, std::string(input) + " -> " + std::string(text));
    }
  }
}

// Checks what the client would put on the wire for `handle`.
void require_clean_request_line(CURLU* handle, std::string_view input) {
  const std::optional<std::string> scheme = part(handle, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return;  // the client refuses these
  require_target_bytes(part(handle, CURLUPART_PATH).value_or(""), "unfit byte in the path", input);
  require_target_bytes(part(handle, CURLUPART_QUERY).value_or(""), "unfit byte in the query",
                       input);
}

// `url` up to the end of its authority, delimited as for any URL: "scheme:"
// and one to three slashes, or two or three at the start of a reference
// (resolved, it gets the base's "scheme:" before them), then everything up
// to the first "/", "?" or "#". nullopt when `url` has no authority.
std::optional<std::string_view> up_to_the_authority(std::string_view url) {
  std::size_t start = 0;
  if (!url.starts_with('/')) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
      const unsigned char c = static_cast<unsigned char>(url[i]);
      if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    start = colon + 1;
  }
  std::size_t slashes = 0;
  while (start + slashes < url.size() && url[start + slashes] == '/') ++slashes;
  if (slashes < (start == 0 ? 2u : 1u) || slashes > 3) return std::nullopt;
  return url.substr(0, std::min(url.find_first_of("/?#", start + slashes), url.size()));
}

// The host that `prefix` (from up_to_the_authority) names, resolved against
// `base` when given: empty when it names none, nullopt when curl refuses it
// for another reason (then nothing is claimed).
std::optional<std::string> named_host(std::string_view base, std::string_view prefix) {
  CurlUrl handle(curl_url());
  if (!handle) std::abort();
  if (!base.empty() &&
      curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), kRequestFlags)) {
    return std::nullopt;
  }
  const CURLUcode code =
      curl_url_set(handle.get(), CURLUPART_URL, std::string(prefix).c_str(), kRequestFlags);
  if (code == CURLUE_NO_HOST) return std::string();
  if (code != CURLUE_OK) return std::nullopt;
  return part(handle.get(), CURLUPART_HOST).value_or("");
}

// `mended` parsed as the client parses it: curl connects to its host, which
// must be the one the input names.
void require_named_host(CURLU* mended, std::string_view base, std::string_view input) {
  const std::optional<std::string> scheme = part(mended, CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return;  // the client refuses these
  const std::optional<std::string_view> prefix = up_to_the_authority(input);
  if (!prefix) return;
  const std::optional<std::string> named = named_host(base, *prefix);
  if (!named) return;
  const std::string host = part(mended, CURLUPART_HOST).value_or("");
  if (named->empty() && !host.empty()) {
    updater::fuzz::property_failed("the mend made up a host",
                                   std::string(input) + " names none, curl connects to " + host);
  }
  if (host != *named) {
    updater::fuzz::property_failed(
        "the mend moved the host",
        std::string(input) + " names " + *named + ", curl connects to " + host);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = updater::fuzz::as_bytes(data, size);
  if (input.find('\0') != std::string_view::npos) return 0;  // no C string holds one

  // As a request URL.
  if (const CurlUrl handle = parsed({}, updater::mend_request_target(input))) {
    require_clean_request_line(handle.get(), input);
    require_named_host(handle.get(), {}, input);
  }

  // As a Location answered by a URL of the server.
  if (const CurlUrl handle = parsed(kBase, updater::mend_request_target(input))) {
    require_clean_request_line(handle.get(), input);
    if (input.starts_with("//")) require_named_host(handle.get(), kBase, input);
  }
  return 0;
}
