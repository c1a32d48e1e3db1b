// The request-target mend, on any URL and on any Location. Two properties:
// what goes into the request line (the path and query curl takes from the
// mended text) holds no byte that cannot stand in a request target; and the
// host curl reads from a mended URL is the host the URL names, its authority
// delimited as for any URL (up to the first "/", "?" or "#").
#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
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

// "scheme://authority/" of `url`, its authority ending at the first "/", "?"
// or "#"; nullopt when `url` has no scheme and authority.
std::optional<std::string> scheme_and_authority(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  const std::size_t end = std::min(url.find_first_of("/?#", colon + 3), url.size());
  return std::string(url.substr(0, end)) + "/";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = updater::fuzz::as_bytes(data, size);
  if (input.find('\0') != std::string_view::npos) return 0;  // no C string holds one

  // As a request URL.
  const std::string mended = updater::mend_request_target(input);
  if (const CurlUrl handle = parsed({}, mended)) {
    require_clean_request_line(handle.get(), input);
    const std::optional<std::string> prefix = scheme_and_authority(input);
    const std::optional<std::string> scheme = part(handle.get(), CURLUPART_SCHEME);
    if (prefix && (scheme == "http" || scheme == "https")) {
      if (const CurlUrl named = parsed({}, *prefix)) {
        const std::string host = part(handle.get(), CURLUPART_HOST).value_or("");
        const std::string named_host = part(named.get(), CURLUPART_HOST).value_or("");
        if (host != named_host) {
          updater::fuzz::property_failed(
              "the mend moved the host",
              std::string(input) + " names " + named_host + ", curl connects to " + host);
        }
      }
    }
  }

  // As a Location answered by a URL of the server.
  if (const CurlUrl handle = parsed(kBase, updater::mend_request_target(input))) {
    require_clean_request_line(handle.get(), input);
  }
  return 0;
}
