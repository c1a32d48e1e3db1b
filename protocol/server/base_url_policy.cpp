#include "protocol/server/base_url_policy.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "protocol/http/url.h"
#include "protocol/text/ascii_case.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

// A refused answer is quoted in the diagnostic line; a hostile one may be long.
constexpr std::size_t kShownLength = 200;

// "Example.COM." and "example.com" name the same host.
std::string normalise_host(std::string_view host) {
  std::string out = ascii_lower(host);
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

namespace {

// Why `url` is not an https URL whose authority is a plain host and port
// followed at once by its path; empty when it is one.
std::optional<std::string> shape_refusal(const std::string& url, const UrlSplit& split) {
  if (!equal_ignoring_ascii_case(split.scheme, "https") || split.slashes != "//" ||
      !split.authority) {
    return "the base URL " + quoted(url) + " is not an https URL";
  }
  // Only the host and port may stand in the authority, exactly as the URL
  // parser reads them, and the path must follow it at once: those are the
  // parts through which one text can name one host to one reader and another
  // host to another.
  if (split.authority->find('@') != std::string_view::npos) {
    return "the base URL " + quoted(url) + " carries a user name before its host";
  }
  if (!split.rest.empty() && !split.rest.starts_with('/')) {
    return "the base URL " + quoted(url) + " has a query or fragment right after its host";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BaseUrlPolicy::refusal(std::u16string_view base_url) const {
  if (allowed_.empty()) return std::nullopt;
  const std::string url = to_utf8(base_url);
  const UrlSplit split = split_url(url);
  if (std::optional<std::string> refused = shape_refusal(url, split)) return refused;
  const std::string authority(*split.authority);
  ParsedUrl parsed;
  try {
    parsed = parse_url("https://" + authority + "/");
  } catch (const UrlError& error) {
    return "the base URL " + quoted(url) + " has no valid host: " + error.what();
  }
  const std::string& host = parsed.host;
  if (!equal_ignoring_ascii_case(authority,
                                 parsed.written_port ? host + ":" + *parsed.written_port : host)) {
    return "the base URL " + quoted(url) + " does not write its host plainly (it is read as \"" +
           host + "\")";
  }
  const std::string name = normalise_host(host);
  const bool allowed = std::any_of(allowed_.begin(), allowed_.end(), [&](const AllowedHost& entry) {
    return entry.name == name && (entry.port.empty() || entry.port == parsed.port);
  });
  if (!allowed) {
    return "the base URL " + quoted(url) + " names the host " + host + ":" + parsed.port +
           ", which is not among the allowed base hosts";
  }
  return std::nullopt;
}

}  // namespace updater
