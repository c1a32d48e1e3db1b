// The cookie jar's input: lines of curl's cookie list, as a server's
// Set-Cookie headers make them, stored and then sent. The first byte says how
// many renamed copies of each cookie to store, so that the limits of the jar
// are reached. The jar stays within its limits, and so does every header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/http/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  std::string_view input = fuzz::as_bytes(data, size);
  if (input.empty()) return 0;
  const unsigned copies = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);

  constexpr std::int64_t kNow = 1'700'000'000;
  CookieJar jar;
  std::string first_domain;
  while (!input.empty()) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    // curl refuses a cookie with a control byte other than a tab, so no
    // such line ever reaches the jar.
    if (std::any_of(line.begin(), line.end(), [](char c) {
          const unsigned char byte = static_cast<unsigned char>(c);
          return (byte < 0x20 && byte != '\t') || byte == 0x7F;
        })) {
      continue;
    }
    const std::optional<Cookie> cookie = parse_cookie_line(line);
    if (!cookie) continue;
    if (cookie->domain.empty() || cookie->path.empty()) {
      fuzz::property_failed("a parsed cookie has no domain or path", line);
    }
    for (char c : cookie->domain) {
      if (c >= 'A' && c <= 'Z') fuzz::property_failed("a cookie domain is not lower case", line);
    }
    if (first_domain.empty()) first_domain = cookie->domain;
    jar.store(*cookie, kNow);
    Cookie copy = *cookie;
    for (unsigned i = 0; i < copies; ++i) {
      copy.name = cookie->name + std::to_string(i);
      if (i % 3 == 1) copy.domain = std::to_string(i % 97) + "." + cookie->domain;
      jar.store(copy, kNow);
    }
    if (jar.size() > CookieJar::kMaxCookies) fuzz::property_failed("the jar outgrew its limit");
  }

  for (const std::string& host : {first_domain, std::string("a.") + first_domain,
                                  std::string("base.example"), std::string("127.0.0.1")}) {
    for (const char* path : {"/", "/dir/page", ""}) {
      for (const bool secure : {false, true}) {
        const std::string header = jar.header_for(host, path, secure, kNow);
        if (header.size() > CookieJar::kMaxHeaderLength) {
          fuzz::property_failed("a Cookie header outgrew its limit");
        }
        if (header.find_first_of("\r\n") != std::string::npos) {
          fuzz::property_failed("a Cookie header holds a line break");
        }
      }
    }
  }
  return 0;
}
