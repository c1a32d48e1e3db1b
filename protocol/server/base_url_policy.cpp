#include "protocol/server/base_url_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <stdexcept>
#include <utility>

#include "protocol/http/curl_handle.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

constexpr std::string_view kHttpsPrefix = "https://";
// A refused answer is quoted in the diagnostic line; a hostile one may be long.
constexpr std::size_t kShownLength = 200;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

// "Example.COM." and "example.com" name the same host.
std::string normalise_host(std::string_view host) {
  std::string out(host);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

// The answer as the diagnostic line shows it: quoted, control bytes escaped,
// cut after kShownLength bytes.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kShownLength; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += static_cast<char>(byte);
    }
  }
  if (text.size() > kShownLength) out += "...";
  out += '"';
  return out;
}

// A decimal port 1-65535 without leading zeros, or nullopt.
std::optional<std::string> canonical_port(std::string_view text) {
  unsigned int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return std::to_string(value);
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  const CurlString owned(raw);
  return std::string(raw);
}

}  // namespace

BaseUrlPolicy::BaseUrlPolicy(const std::vector<std::string>& allowed_hosts) {
  for (const std::string& entry : allowed_hosts) {
    const auto malformed = [&entry](std::string_view why) {
      return std::invalid_argument("allowed base host \"" + entry + "\" " + std::string(why));
    };
    std::string_view name = entry;
    std::string_view port;
    if (name.starts_with('[')) {
      const std::size_t close = name.find(']');
      if (close == std::string_view::npos) throw malformed("lacks the closing \"]\"");
      port = name.substr(close + 1);
      name = name.substr(0, close + 1);
      if (!port.empty() && !port.starts_with(':')) throw malformed("has text after the \"]\"");
      if (!port.empty()) port.remove_prefix(1);
    } else if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
      port = name.substr(colon + 1);
      name = name.substr(0, colon);
    }
    if (name.empty() || name == "[]") throw malformed("names no host");
    const bool bracketed = name.starts_with('[');
    const bool bad_name =
        bracketed ? name.substr(1, name.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") !=
                        std::string_view::npos
                  : std::any_of(name.begin(), name.end(), [](char c) {
                      const unsigned char byte = static_cast<unsigned char>(c);
                      return byte <= 0x20 || byte == 0x7F ||
                             std::string_view("/?#@[]:\\%").find(c) != std::string_view::npos;
                    });
    if (bad_name) throw malformed("is not a host name");
    AllowedHost host{normalise_host(name), {}};
    if (entry.find(':', name.size()) != std::string::npos) {
      const std::optional<std::string> canonical = canonical_port(port);
      if (!canonical) throw malformed("has a port that is not a number from 1 to 65535");
      host.port = *canonical;
    }
    allowed_.push_back(std::move(host));
  }
}

BaseUrlPolicy BaseUrlPolicy::from_list(std::string_view allowed_hosts) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < allowed_hosts.size()) {
    const std::size_t end =
        std::min(allowed_hosts.find_first_of(", \t\r\n;", start), allowed_hosts.size());
    if (end > start) entries.emplace_back(allowed_hosts.substr(start, end - start));
    start = end + 1;
  }
  return BaseUrlPolicy(entries);
}

std::optional<std::string> BaseUrlPolicy::refusal(std::u16string_view base_url) const {
  if (allowed_.empty()) return std::nullopt;
  const std::string url = to_utf8(base_url);
  if (url.size() < kHttpsPrefix.size() ||
      !equal_nocase(std::string_view(url).substr(0, kHttpsPrefix.size()), kHttpsPrefix)) {
    return "the base URL " + quoted(url) + " is not an https URL";
  }
  // The authority as written: everything up to the first "/". Only the host
  // and port may stand there, exactly as the URL parser reads them; the
  // path that follows cannot move the request to another host.
  const std::size_t authority_end = std::min(url.find('/', kHttpsPrefix.size()), url.size());
  const std::string authority =
      url.substr(kHttpsPrefix.size(), authority_end - kHttpsPrefix.size());
  if (authority.find('@') != std::string::npos) {
    return "the base URL " + quoted(url) + " carries a user name before its host";
  }
  if (authority.find_first_of("?#") != std::string::npos) {
    return "the base URL " + quoted(url) + " has a query or fragment right after its host";
  }

  ensure_curl_initialised();
  const CurlUrl handle(curl_url());
  if (!handle) throw std::bad_alloc();
  const std::string prefix = std::string(kHttpsPrefix) + authority + "/";
  const CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, prefix.c_str(), 0);
  if (parsed != CURLUE_OK) {
    return "the base URL " + quoted(url) + " has no valid host: " + curl_url_strerror(parsed);
  }
  const std::string host = url_part(handle.get(), CURLUPART_HOST).value_or("");
  const std::optional<std::string> written_port = url_part(handle.get(), CURLUPART_PORT);
  const std::string port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  if (!equal_nocase(authority, written_port ? host + ":" + *written_port : host)) {
    return "the base URL " + quoted(url) + " does not write its host plainly (it is read as \"" +
           host + "\")";
  }
  const std::string name = normalise_host(host);
  const bool allowed = std::any_of(allowed_.begin(), allowed_.end(), [&](const AllowedHost& entry) {
    return entry.name == name && (entry.port.empty() || entry.port == port);
  });
  if (!allowed) {
    return "the base URL " + quoted(url) + " names the host " + host + ":" + port +
           ", which is not among the allowed base hosts";
  }
  return std::nullopt;
}

}  // namespace updater
