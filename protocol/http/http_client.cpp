#include "protocol/http/http_client.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "protocol/http/cookie_jar.h"
#include "protocol/http/curl_handle.h"
#include "protocol/http/http_error.h"
#include "protocol/http/request_target.h"
#include "protocol/http/wait_hook.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;

// A call follows at most this many redirects minus one: the response that
// would be the 15th redirect ends the call.
constexpr int kRedirectMaximum = 15;

constexpr const char* kAccept = "Accept: text/html, */*";
constexpr const char* kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return {};
  CurlString owned(raw);
  return owned.get();
}

// A URL checked and taken apart for one request.
struct Target {
  std::string url;     // as it goes on the wire
  std::string shown;   // as error messages show it, without user name and password
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;  // the effective port
  std::string path;  // without the query
  std::string where() const { return host + ":" + port; }
};

CurlUrl new_url_handle() {
  CurlUrl handle(curl_url());
  if (!handle) throw HttpError("out of memory while parsing a URL");
  return handle;
}

// Error messages reach the user's screen, so the URLs in them leave out the
// user name and password; the rest, the query included, stays as it is.
std::string shown_url(CURLU* handle) {
  CurlUrl copy(curl_url_dup(handle));
  if (!copy) throw HttpError("out of memory while parsing a URL");
  curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  return url_part(copy.get(), CURLUPART_URL);
}

// The same for a URL that curl could not parse: whatever stands before an
// "@" in the part between "://" and the path is left out.
std::string shown_unparsed_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t begin = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  const std::size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, begin)) + std::string(url.substr(begin + at + 1));
}

Target make_target(CURLU* handle) {
  Target target;
  target.shown = shown_url(handle);
  target.scheme = url_part(handle, CURLUPART_SCHEME);
  if (target.scheme != "http" && target.scheme != "https") {
    throw HttpError("the URL " + target.shown + " uses the protocol \"" + target.scheme +
                        "\"; only http and https are allowed",
                    HttpFailure::kBadUrl, "unsupported protocol \"" + target.scheme + "\"");
  }
  target.url = url_part(handle, CURLUPART_URL);
  target.host = url_part(handle, CURLUPART_HOST);
  char* port = nullptr;
  if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    CurlString owned(port);
    target.port = owned.get();
  }
  target.path = url_part(handle, CURLUPART_PATH);
  if (target.path.empty()) target.path.push_back('/');
  return target;
}

// `url` is already mended; nothing in it is re-encoded or normalised.
Target parse_target(const std::string& url) {
  CurlUrl handle = new_url_handle();
  const CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (parsed != CURLUE_OK) {
    throw HttpError(
        "the URL " + shown_unparsed_url(url) + " is malformed: " + curl_url_strerror(parsed),
        HttpFailure::kBadUrl, std::string("malformed URL: ") + curl_url_strerror(parsed));
  }
  return make_target(handle.get());
}

// Resolves a (mended) Location against the URL that answered with it.
Target resolve_target(const Target& base, const std::string& location) {
  CurlUrl handle = new_url_handle();
  CURLUcode parsed = curl_url_set(handle.get(), CURLUPART_URL, base.url.c_str(),
                                  CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
  if (parsed == CURLUE_OK) {
    parsed = curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (parsed != CURLUE_OK) {
    throw HttpError("the redirect from " + base.shown + " to \"" + shown_unparsed_url(location) +
                    "\" is malformed: " + curl_url_strerror(parsed));
  }
  return make_target(handle.get());
}

// The CA bundle that curl uses when nothing else is asked for.
struct DefaultCaStore {
  std::optional<std::string> file;
  std::optional<std::string> path;
};

const DefaultCaStore& default_ca_store() {
  static const DefaultCaStore store = [] {
    DefaultCaStore found;
    CurlEasy probe(curl_easy_init());
    if (!probe) return found;
    char* value = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value) {
      found.file = value;
    }
    value = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value) {
      found.path = value;
    }
    return found;
  }();
  return store;
}

// A refused connection and one that could not be made for another reason
// (no route, network down) call for different help.
HttpError connect_error(CURL* handle, const std::string& where, const std::string& shown,
                        const std::string& detail) {
  long os_error = 0;
  if (curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error) != CURLE_OK) os_error = 0;
  const std::string message = "cannot connect to " + where + " (" + shown + "): " + detail;
  if (os_error == ECONNREFUSED) {
    return HttpError(message, HttpFailure::kConnectionRefused, "connection refused");
  }
  return HttpError(
      message, HttpFailure::kCannotConnect,
      "cannot connect: " +
          (os_error != 0 ? std::string(std::strerror(static_cast<int>(os_error))) : detail));
}

// The certificate check failed: either the chain does not lead to a trusted
// root (OpenSSL says why), or the chain is fine and the certificate is for
// another host.
HttpError verification_error(CURL* handle, const std::string& where, const Target& target,
                             const std::string& detail) {
  long verify_result = X509_V_OK;
  if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify_result) != CURLE_OK) {
    verify_result = X509_V_OK;
  }
  const std::string message = "TLS with " + where + " failed (" + target.shown + "): " + detail;
  // curl checks the host name itself after the chain passed; it says so in
  // its message and leaves an unspecific verify result behind.
  const bool chain_passed = verify_result == X509_V_OK || verify_result == X509_V_ERR_UNSPECIFIED;
  if (verify_result == X509_V_ERR_HOSTNAME_MISMATCH ||
      (chain_passed && detail.find("host name") != std::string::npos)) {
    return HttpError(message, HttpFailure::kWrongHost,
                     "wrong host: the certificate does not name " + target.host);
  }
  return HttpError(
      message, HttpFailure::kCertificateNotTrusted,
      "certificate not trusted: " +
          (chain_passed ? detail : std::string(X509_verify_cert_error_string(verify_result))));
}

// The code of a status line, read from the line's own bytes: "HTTP/", a
// version of digits and dots, spaces, exactly three digits, then the end of
// the line or a space and the reason. -1 for any other line: curl's own reading
// takes a code from lines such as "HTTP/201 OK" (1) or "HTTP/2302 Found" (302).
int status_code_of(std::string_view line) {
  line = trim(line);
  line.remove_prefix(5);  // "HTTP/", in any letter case
  std::size_t at = 0;
  while (at < line.size() &&
         (std::isdigit(static_cast<unsigned char>(line[at])) != 0 || line[at] == '.')) {
    ++at;
  }
  if (at == 0 || at == line.size() || line[at] != ' ') return -1;
  while (at < line.size() && line[at] == ' ') ++at;
  if (line.size() - at < 3) return -1;
  int code = 0;
  for (std::size_t end = at + 3; at < end; ++at) {
    if (std::isdigit(static_cast<unsigned char>(line[at])) == 0) return -1;
    code = code * 10 + (line[at] - '0');
  }
  if (at < line.size() && line[at] != ' ') return -1;
  return code;
}

bool is_redirect(int code) { return code >= 300 && code < 400 && code != 304; }

std::string status_text(int code, const std::string& line) {
  return line.empty() ? std::to_string(code) : "\"" + line + "\"";
}

}  // namespace

struct HttpClient::Impl {
  // What one request-response exchange left behind; the callbacks fill it.
  struct Hop {
    Impl* owner = nullptr;
    CURL* easy = nullptr;
    ByteSink* sink = nullptr;
    int status = 0;
    std::string status_line;
    std::string location;
    // True where a header block starts: at the first line, and after the
    // blank line that ends an interim block.
    bool expect_status_line = true;
    bool headers_complete = false;
    int refused_informational = 0;
    // A status line without a proper code, as it arrived.
    std::optional<std::string> malformed_status_line;
    bool connected = false;
    Clock::time_point last_activity{};
    // Body bytes delivered into the sink, and where the sink stood before.
    std::uint64_t delivered = 0;
    std::uint64_t sink_start = 0;
    bool answer_too_large = false;
    bool resend_refused = false;
    std::exception_ptr failure;
  };

  HttpTimeouts timeouts;
  bool handle_redirects = false;
  CookieJar jar;
  int response_code = -1;
  std::string location;
  bool location_refused = false;
  std::string last_url;
  WaitHook* wait_hook = nullptr;
  // Set once the wait hook asked to give up; no request is sent after it.
  bool abandoned = false;
  // The open connection lives in the multi handle's connection cache; both
  // handles go at disconnect(), which closes it.
  CurlMulti multi;
  CurlEasy easy;
  char error_buffer[CURL_ERROR_SIZE] = {};

  void request(bool head, std::u16string_view url, ByteSink* sink);
  Hop perform(bool head, const Target& target, ByteSink* sink, Clock::time_point deadline);
  void open();
  void disconnect() noexcept {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
    multi.reset();
    easy.reset();
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_body(char* data, size_t size, size_t count, void* user);
  static int on_connected(void* user, char*, char*, int, int);
  void take_cookies(CURL* handle);
};

void HttpClient::Impl::open() {
  if (easy) return;
  ensure_curl_initialised();
  CurlMulti new_multi(curl_multi_init());
  CurlEasy new_easy(curl_easy_init());
  if (!new_multi || !new_easy) throw HttpError("the HTTP library cannot create a connection");
  CURL* h = new_easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A request given up while a name is being resolved must not wait for the
  // resolver: the program is closing.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The cookie engine only parses Set-Cookie; its jar is emptied before each
  // request so that it never sends one, and our jar chooses what is sent.
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::on_connected);
  multi = std::move(new_multi);
  easy = std::move(new_easy);
}

void HttpClient::Impl::take_cookies(CURL* handle) {
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
  CurlSlist owned(list);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (const curl_slist* item = list; item != nullptr; item = item->next) {
    if (const auto cookie = parse_cookie_line(item->data)) jar.store(*cookie, now);
  }
}

size_t HttpClient::Impl::on_header(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  try {
    hop.last_activity = Clock::now();
    const std::string_view line(data, length);
    if (hop.expect_status_line && starts_with_nocase(line, "HTTP/")) {
      // curl has accepted the status line already (one it cannot read at all
      // never gets here), but the code is taken from the line itself.
      hop.expect_status_line = false;
      const int code = status_code_of(line);
      if (code < 0) {
        hop.malformed_status_line = std::string(trim(line));
        hop.owner->response_code = -1;
        hop.owner->location.clear();
        hop.owner->location_refused = false;
        return 0;
      }
      hop.status = code;
      hop.status_line = std::string(trim(line));
      hop.location.clear();
      hop.headers_complete = false;
      hop.owner->response_code = code;
      hop.owner->location.clear();
      hop.owner->location_refused = false;
      if (code >= 100 && code < 200 && code != 100) {
        hop.refused_informational = code;
        return 0;
      }
    } else if (trim(line).empty()) {
      if (hop.status >= 200) {
        hop.headers_complete = true;
      } else {
        hop.expect_status_line = true;
      }
    } else if (starts_with_nocase(line, "Location:")) {
      if (hop.location.empty()) {
        hop.location = std::string(trim(line.substr(9)));
        hop.owner->location = hop.location;
      }
    } else if (starts_with_nocase(line, "Set-Cookie:")) {
      // curl has parsed this header into its jar; an expired cookie shows
      // there only until the next one is parsed, so read the jar now.
      hop.owner->take_cookies(hop.easy);
    }
    return length;
  } catch (...) {
    hop.failure = std::current_exception();
    return 0;
  }
}

size_t HttpClient::Impl::on_body(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  hop.last_activity = Clock::now();
  // Only a success delivers its body; redirect and error bodies are dropped.
  if (hop.sink == nullptr || hop.status < 200 || hop.status >= 300) return length;
  if (length > kAnswerLimitBytes - hop.delivered) {
    hop.answer_too_large = true;
    return 0;
  }
  hop.delivered += length;
  try {
    hop.sink->write(std::string_view(data, length));
    return length;
  } catch (...) {
    hop.failure = std::current_exception();
    return 0;
  }
}

int HttpClient::Impl::on_connected(void* user, char*, char*, int, int) {
  Hop& hop = *static_cast<Hop*>(user);
  // curl calls this before it sends the request. A second call within one hop
  // is curl about to send the request again on a new connection, because the
  // reused one ended before any answer: that ending is this request's error,
  // and the request goes on the wire once.
  if (hop.connected) {
    hop.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  hop.connected = true;
  hop.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

HttpClient::Impl::Hop HttpClient::Impl::perform(bool head, const Target& target, ByteSink* sink,
                                                Clock::time_point deadline) {
  open();
  CURL* h = easy.get();
  Hop hop;
  hop.owner = this;
  hop.easy = h;
  hop.sink = sink;
  hop.sink_start = sink != nullptr ? sink->position() : 0;
  last_url = target.url;

  CurlSlist headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw HttpError("out of memory while building a request");
    (void)headers.release();
    headers.reset(grown);
  };
  add_header(kAccept);
  add_header(kUserAgent);
  const std::string cookies = jar.header_for(target.host, target.path, target.scheme == "https",
                                             static_cast<std::int64_t>(std::time(nullptr)));
  if (!cookies.empty()) add_header("Cookie: " + cookies);
  // Headers curl would add on its own; a name with nothing after the colon
  // removes it.
  add_header("Expect:");
  add_header("Authorization:");
  add_header("Connection:");

  error_buffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
  if (head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, 0L);
  } else {
    const DefaultCaStore& store = default_ca_store();
    curl_easy_setopt(h, CURLOPT_CAINFO, store.file ? store.file->c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, store.path ? store.path->c_str() : nullptr);
#ifdef _WIN32
    // A libcurl built with OpenSSL has no CA bundle on Windows: every https
    // query would fail. The system's trusted roots are the ones to use.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop);

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    throw HttpError("the HTTP library cannot start a request to " + target.shown);
  }
  // Waits are bounded here rather than by curl: "no data for the read limit"
  // is measured from the last byte, which curl has no option for.
  bool read_timed_out = false;
  bool whole_timed_out = false;
  bool abandon = false;
  Clock::time_point last_hook_call = Clock::now();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
          result = message->data.result;
        }
      }
      break;
    }
    auto wait = std::chrono::milliseconds(1000);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      whole_timed_out = true;
      break;
    }
    wait = std::min(wait, left);
    if (hop.connected) {
      const auto idle =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hop.last_activity);
      if (idle >= timeouts.read) {
        read_timed_out = true;
        break;
      }
      wait = std::min(wait, timeouts.read - idle);
    }
    if (wait_hook != nullptr) {
      const auto since_hook =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_hook_call);
      if (since_hook >= kWaitHookInterval) {
        last_hook_call = Clock::now();
        if (wait_hook->while_waiting() == WaitVerdict::kAbandon) {
          abandon = true;
          break;
        }
        continue;
      }
      wait = std::min(wait, kWaitHookInterval - since_hook);
    }
    int events = 0;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)),
                    &events);
    if (events > 0 && hop.connected) hop.last_activity = Clock::now();
  }
  // Removing an unfinished transfer closes its connection; a finished one
  // stays open in the cache for the next request.
  curl_multi_remove_handle(multi.get(), h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (abandon) {
    abandoned = true;
    disconnect();
    throw RequestAbandoned("the request to " + target.shown +
                           " was given up: the updater is closing");
  }
  if (hop.failure) std::rethrow_exception(hop.failure);
  const std::string where = target.where();
  const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
  if (hop.malformed_status_line) {
    throw HttpStatusError(-1, where + " sent a malformed status line (" + target.shown + "): \"" +
                                  *hop.malformed_status_line + "\"");
  }
  if (hop.answer_too_large) {
    // Nothing of an answer that was refused stays in the sink.
    sink->truncate(hop.sink_start);
    throw HttpError(std::string("answer larger than ") + kAnswerLimitText + " from " +
                    target.shown);
  }
  if (hop.resend_refused) {
    throw HttpError(where + " closed the connection before sending a status line (" + target.shown +
                    ")");
  }
  if (whole_timed_out) {
    throw HttpError("no complete answer from " + where + " within " +
                    std::to_string(timeouts.whole.count()) + " ms (" + target.shown + ")");
  }
  if (read_timed_out) {
    throw HttpError("no data from " + where + " for " + std::to_string(timeouts.read.count()) +
                        " ms (" + target.shown + ")",
                    HttpFailure::kReadTimedOut,
                    "timed out: no data for " + std::to_string(timeouts.read.count()) + " ms");
  }
  if (hop.refused_informational != 0) {
    throw HttpStatusError(
        hop.refused_informational,
        target.shown + " answered with the unexpected interim status " +
            status_text(hop.refused_informational, hop.status_line),
        "unexpected interim HTTP status " + std::to_string(hop.refused_informational));
  }
  switch (result) {
    case CURLE_OK:
      if (!hop.headers_complete) {
        throw HttpError(where + " closed the connection in the middle of the response headers (" +
                            target.shown + ")",
                        HttpFailure::kConnectionClosed,
                        "connection closed in the middle of the response headers");
      }
      return hop;
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (hop.connected) {
        // curl refuses a status line without a proper code before our header
        // callback sees it: a response without a status code.
        response_code = -1;
        location.clear();
        throw HttpStatusError(
            -1, where + " sent a malformed status line (" + target.shown + "): " + detail,
            "malformed status line");
      }
      throw HttpError("cannot request " + target.shown + ": " + detail +
                      (target.scheme == "https" ? " (TLS is not available in this build)" : ""));
    case CURLE_WEIRD_SERVER_REPLY:
      throw HttpError(where + " sent a malformed response (" + target.shown + "): " + detail,
                      HttpFailure::kMalformedResponse, "malformed response: " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      throw HttpError(
          "cannot resolve the host name \"" + target.host + "\" (" + target.shown + "): " + detail,
          HttpFailure::kNameNotResolved, "name not resolved: " + target.host);
    case CURLE_COULDNT_CONNECT:
      throw connect_error(h, where, target.shown, detail);
    case CURLE_OPERATION_TIMEDOUT:
      if (!hop.connected) {
        throw HttpError(
            "connection to " + where + " timed out after " +
                std::to_string(timeouts.connect.count()) + " ms (" + target.shown + ")",
            HttpFailure::kConnectTimedOut,
            "timed out: no connection within " + std::to_string(timeouts.connect.count()) + " ms");
      }
      throw HttpError("request to " + target.shown + " timed out: " + detail,
                      HttpFailure::kReadTimedOut, "timed out: " + detail);
    case CURLE_GOT_NOTHING:
      throw HttpError(
          where + " closed the connection before sending a status line (" + target.shown + ")",
          HttpFailure::kConnectionClosed, "connection closed before a status line");
    case CURLE_PEER_FAILED_VERIFICATION:
      throw verification_error(h, where, target, detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      throw HttpError("TLS with " + where + " failed (" + target.shown + "): " + detail,
                      HttpFailure::kTls, "TLS failed: " + detail);
    default:
      throw HttpError("request to " + target.shown + " failed: " + detail);
  }
}

void HttpClient::Impl::request(bool head, std::u16string_view url, ByteSink* sink) {
  if (abandoned) throw RequestAbandoned("no request is sent any more: the updater is closing");
  Target target = parse_target(mend_request_target(to_utf8(url)));
  const std::uint64_t start = sink != nullptr ? sink->position() : 0;
  int redirects = 0;
  const Clock::time_point deadline = Clock::now() + timeouts.whole;
  for (;;) {
    Hop hop = perform(head, target, sink, deadline);
    const int code = hop.status;
    if (code >= 200 && code < 300) return;
    if (handle_redirects && is_redirect(code) && !hop.location.empty()) {
      if (sink != nullptr) sink->truncate(start);
      if (++redirects >= kRedirectMaximum) return;
      try {
        target = resolve_target(target, mend_request_target(hop.location));
      } catch (const HttpError&) {
        location_refused = true;
        throw;
      }
      if (code == 303) head = false;
      continue;
    }
    std::string why;
    if (code == 304) {
      why = " (a conditional answer to a request that asked for none)";
    } else if (is_redirect(code) && handle_redirects) {
      why = " without a Location";
    } else if (code == 401 || code == 407) {
      why = " (no credentials to offer)";
    }
    throw HttpStatusError(code,
                          target.shown + " answered " + status_text(code, hop.status_line) + why,
                          "HTTP status " + std::to_string(code) + why);
  }
}

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
  impl_->timeouts = timeouts;
}

HttpClient::~HttpClient() { impl_->disconnect(); }

void HttpClient::configure(HttpTimeouts timeouts) { impl_->timeouts = timeouts; }

void HttpClient::prepare() { ensure_curl_initialised(); }

void HttpClient::set_wait_hook(WaitHook* hook) { impl_->wait_hook = hook; }

void HttpClient::set_follow_redirects(bool on) { impl_->handle_redirects = on; }

void HttpClient::head(std::u16string_view url) { impl_->request(true, url, nullptr); }

void HttpClient::get(std::u16string_view url, ByteSink& sink) { impl_->request(false, url, &sink); }

int HttpClient::response_code() const { return impl_->response_code; }

std::u16string HttpClient::location() const { return from_utf8(impl_->location); }

bool HttpClient::location_refused() const { return impl_->location_refused; }

std::u16string HttpClient::last_url() const { return from_utf8(impl_->last_url); }

void HttpClient::disconnect() noexcept { impl_->disconnect(); }

}  // namespace updater
