#include "protocol/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "protocol/http/ca_store.h"
#include "protocol/http/cookie_jar.h"
#include "protocol/http/curl_handle.h"
#include "protocol/http/http_error.h"
#include "protocol/http/request_target.h"
#include "protocol/http/transfer_failure.h"
#include "protocol/http/url.h"
#include "protocol/http/wait_hook.h"
#include "protocol/text/ascii_case.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A call follows at most this many redirects minus one: the response that
// would be the 15th redirect ends the call.
constexpr int kRedirectMaximum = 15;

// The transfer loop waits at most this long at a time, also when no limit is
// near.
constexpr milliseconds kLongestWait{1000};

constexpr const char* kAccept = "Accept: text/html, */*";
constexpr const char* kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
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

Target make_target(const ParsedUrl& parsed) {
  Target target;
  // Error messages reach the user's screen, so the URLs in them leave out the
  // user name and password; the rest, the query included, stays as it is.
  target.shown = without_credentials(parsed.text);
  target.scheme = parsed.scheme;
  if (target.scheme != "http" && target.scheme != "https") {
    throw HttpError("the URL " + target.shown + " uses the protocol \"" + target.scheme +
                        "\"; only http and https are allowed",
                    HttpFailure::kBadUrl, "unsupported protocol \"" + target.scheme + "\"");
  }
  target.url = parsed.text;
  target.host = parsed.host;
  target.port = parsed.port;
  target.path = parsed.path.empty() ? "/" : parsed.path;
  return target;
}

// `url` is already mended; nothing in it is re-encoded or normalised.
Target parse_target(const std::string& url) {
  try {
    return make_target(parse_url(url));
  } catch (const UrlError& error) {
    throw HttpError("the URL " + without_credentials(url) + " is malformed: " + error.what(),
                    HttpFailure::kBadUrl, std::string("malformed URL: ") + error.what());
  }
}

// Resolves a (mended) Location against the URL that answered with it.
Target resolve_target(const Target& base, const std::string& location) {
  try {
    return make_target(resolve_url(base.url, location));
  } catch (const UrlError& error) {
    throw HttpError("the redirect from " + base.shown + " to \"" + without_credentials(location) +
                    "\" is malformed: " + error.what());
  }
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

// Why a status that ends a call is an error, for its message.
std::string why_status_fails(int code, bool following_redirects) {
  if (code == 304) return " (a conditional answer to a request that asked for none)";
  if (is_redirect(code) && following_redirects) return " without a Location";
  if (code == 401 || code == 407) return " (no credentials to offer)";
  return {};
}

}  // namespace

struct HttpClient::Impl {
  // What one request-response exchange left behind; the callbacks fill it.
  struct Hop {
    Impl* owner = nullptr;
    // What the call has received so far; the header callback fills it.
    HttpReply* reply = nullptr;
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

  // How the transfer loop ended: curl finished the transfer (with `result`),
  // or the loop stopped it.
  // (kAbandoned: the wait hook gave the request up.)
  enum class TransferEnd { kFinished, kNoData, kOutOfTime, kLibraryFailed, kAbandoned };
  struct Transfer {
    TransferEnd end = TransferEnd::kFinished;
    CURLcode result = CURLE_OK;
  };
  // What the loop does next: wait up to `time`, or stop at a limit.
  struct NextWait {
    milliseconds time{0};
    std::optional<TransferEnd> limit;
  };

  HttpTimeouts timeouts;
  bool handle_redirects = false;
  CookieJar jar;
  WaitHook* wait_hook = nullptr;
  // Set once the wait hook gave a request up; no request is sent after it.
  bool abandoned = false;
  // The open connection lives in the multi handle's connection cache; both
  // handles go at disconnect(), which closes it.
  CurlMulti multi;
  CurlEasy easy;
  char error_buffer[CURL_ERROR_SIZE] = {};

  HttpReply request(bool head, std::u16string_view url, ByteSink* sink);
  void follow_redirects(bool head, Target target, ByteSink* sink, HttpReply& reply);
  Target follow(const Target& from, const std::string& location_value, HttpReply& reply);
  Hop perform(bool head, const Target& target, ByteSink* sink, Clock::time_point deadline,
              HttpReply& reply);
  CurlSlist request_headers(const Target& target) const;
  void set_up(bool head, const Target& target, curl_slist* headers, Hop& hop);
  Transfer run_transfer(Hop& hop, Clock::time_point deadline);
  NextWait next_wait(const Hop& hop, Clock::time_point deadline) const;
  std::optional<TransferEnd> wait_or_abandon(Hop& hop, milliseconds wait,
                                             Clock::time_point& last_hook_call);
  void wait_for_activity(Hop& hop, milliseconds wait);
  CURLcode finished_result();
  void raise_failure(Hop& hop, const Transfer& transfer, const Target& target);
  FailedTransfer failed_transfer(const Hop& hop, CURLcode result, const Target& target) const;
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
    if (hop.expect_status_line && starts_with_ignoring_ascii_case(line, "HTTP/")) {
      // curl has accepted the status line already (one it cannot read at all
      // never gets here), but the code is taken from the line itself.
      hop.expect_status_line = false;
      const int code = status_code_of(line);
      *hop.reply = HttpReply{code, {}, false, hop.reply->final_url};
      if (code < 0) {
        hop.malformed_status_line = std::string(trim(line));
        return 0;
      }
      hop.status = code;
      hop.status_line = std::string(trim(line));
      hop.location.clear();
      hop.headers_complete = false;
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
    } else if (starts_with_ignoring_ascii_case(line, "Location:")) {
      if (hop.location.empty()) {
        hop.location = std::string(trim(line.substr(9)));
        hop.reply->location = from_utf8(hop.location);
      }
    } else if (starts_with_ignoring_ascii_case(line, "Set-Cookie:")) {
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
                                                Clock::time_point deadline, HttpReply& reply) {
  open();
  Hop hop;
  hop.owner = this;
  hop.reply = &reply;
  hop.easy = easy.get();
  hop.sink = sink;
  hop.sink_start = sink != nullptr ? sink->position() : 0;
  reply.final_url = from_utf8(target.url);
  const CurlSlist headers = request_headers(target);
  set_up(head, target, headers.get(), hop);
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    throw HttpError("the HTTP library cannot start a request to " + target.shown);
  }
  const Transfer transfer = run_transfer(hop, deadline);
  // Removing an unfinished transfer closes its connection; a finished one
  // stays open in the cache for the next request.
  curl_multi_remove_handle(multi.get(), easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
  if (transfer.end == TransferEnd::kAbandoned) {
    abandoned = true;
    disconnect();
    throw RequestAbandoned("the request to " + target.shown +
                           " was given up: the updater is closing");
  }
  raise_failure(hop, transfer, target);
  return hop;
}

CurlSlist HttpClient::Impl::request_headers(const Target& target) const {
  CurlSlist headers;
  const auto add = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw HttpError("out of memory while building a request");
    (void)headers.release();
    headers.reset(grown);
  };
  add(kAccept);
  add(kUserAgent);
  const std::string cookies = jar.header_for(target.host, target.path, target.scheme == "https",
                                             static_cast<std::int64_t>(std::time(nullptr)));
  if (!cookies.empty()) add("Cookie: " + cookies);
  // Headers curl would add on its own; a name with nothing after the colon
  // removes it.
  add("Expect:");
  add("Authorization:");
  add("Connection:");
  return headers;
}

// What changes from one request to the next; open() sets the rest once.
void HttpClient::Impl::set_up(bool head, const Target& target, curl_slist* headers, Hop& hop) {
  CURL* h = easy.get();
  error_buffer[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
  if (head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  set_ca_store(h);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop);
}

// Drives the transfer until curl ends it or a limit does. Each round lets
// curl do what it can, then waits in wait_for_activity(), the one place where
// a request blocks. Waits are bounded here rather than by curl: "no data for
// the read limit" is measured from the last byte, which curl has no option
// for.
HttpClient::Impl::Transfer HttpClient::Impl::run_transfer(Hop& hop, Clock::time_point deadline) {
  Clock::time_point last_hook_call = Clock::now();
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      return {TransferEnd::kLibraryFailed, CURLE_FAILED_INIT};
    }
    if (running == 0) return {TransferEnd::kFinished, finished_result()};
    const NextWait wait = next_wait(hop, deadline);
    if (wait.limit) return {*wait.limit, CURLE_OK};
    if (const auto end = wait_or_abandon(hop, wait.time, last_hook_call)) return {*end, CURLE_OK};
  }
}

// Waits on the network for at most `wait`, and no longer than until the wait
// hook is due; calls the hook when it is. kAbandoned when the hook gave up.
std::optional<HttpClient::Impl::TransferEnd> HttpClient::Impl::wait_or_abandon(
    Hop& hop, milliseconds wait, Clock::time_point& last_hook_call) {
  if (wait_hook == nullptr) {
    wait_for_activity(hop, wait);
    return std::nullopt;
  }
  const auto since_hook = std::chrono::duration_cast<milliseconds>(Clock::now() - last_hook_call);
  if (since_hook < kWaitHookInterval) {
    wait_for_activity(hop, std::min(wait, kWaitHookInterval - since_hook));
    return std::nullopt;
  }
  last_hook_call = Clock::now();
  if (wait_hook->while_waiting() == WaitVerdict::kAbandon) return TransferEnd::kAbandoned;
  return std::nullopt;
}

HttpClient::Impl::NextWait HttpClient::Impl::next_wait(const Hop& hop,
                                                       Clock::time_point deadline) const {
  const Clock::time_point now = Clock::now();
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
  if (left <= milliseconds(0)) return {milliseconds(0), TransferEnd::kOutOfTime};
  milliseconds wait = std::min(kLongestWait, left);
  if (hop.connected) {
    const auto idle = std::chrono::duration_cast<milliseconds>(now - hop.last_activity);
    if (idle >= timeouts.read) return {milliseconds(0), TransferEnd::kNoData};
    wait = std::min(wait, timeouts.read - idle);
  }
  return {wait, std::nullopt};
}

void HttpClient::Impl::wait_for_activity(Hop& hop, milliseconds wait) {
  int events = 0;
  curl_multi_poll(multi.get(), nullptr, 0,
                  static_cast<int>(std::max(wait, milliseconds(1)).count()), &events);
  if (events > 0 && hop.connected) hop.last_activity = Clock::now();
}

CURLcode HttpClient::Impl::finished_result() {
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
      result = message->data.result;
    }
  }
  return result;
}

// Raises what ended the exchange early, if anything did: first what the
// callbacks and the loop saw, then what curl's result says. Returns when a
// whole response arrived.
void HttpClient::Impl::raise_failure(Hop& hop, const Transfer& transfer, const Target& target) {
  if (hop.failure) std::rethrow_exception(hop.failure);
  if (hop.malformed_status_line) {
    throw HttpStatusError(-1, target.where() + " sent a malformed status line (" + target.shown +
                                  "): \"" + *hop.malformed_status_line + "\"");
  }
  if (hop.answer_too_large) {
    // Nothing of an answer that was refused stays in the sink.
    hop.sink->truncate(hop.sink_start);
    throw HttpError(std::string("answer larger than ") + kAnswerLimitText + " from " +
                    target.shown);
  }
  // The connection ended before any answer; curl was about to send the
  // request again, which is the same event as a connection that sent nothing.
  if (hop.resend_refused) raise_transfer_error(failed_transfer(hop, CURLE_GOT_NOTHING, target));
  if (transfer.end == TransferEnd::kOutOfTime) raise_out_of_time(failed_transfer(hop, {}, target));
  if (transfer.end == TransferEnd::kNoData) raise_no_data(failed_transfer(hop, {}, target));
  if (hop.refused_informational != 0) {
    throw HttpStatusError(
        hop.refused_informational,
        target.shown + " answered with the unexpected interim status " +
            status_text(hop.refused_informational, hop.status_line),
        "unexpected interim HTTP status " + std::to_string(hop.refused_informational));
  }
  if (transfer.result == CURLE_OK) {
    if (hop.headers_complete) return;
    throw HttpError(target.where() + " closed the connection in the middle of the response " +
                        "headers (" + target.shown + ")",
                    HttpFailure::kConnectionClosed,
                    "connection closed in the middle of the response headers");
  }
  if (transfer.result == CURLE_UNSUPPORTED_PROTOCOL && hop.connected) {
    // A status line curl could not read at all: no status code was received.
    hop.reply->status = -1;
    hop.reply->location.clear();
  }
  raise_transfer_error(failed_transfer(hop, transfer.result, target));
}

FailedTransfer HttpClient::Impl::failed_transfer(const Hop& hop, CURLcode result,
                                                 const Target& target) const {
  FailedTransfer failed;
  failed.easy = hop.easy;
  failed.result = result;
  failed.detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
  failed.where = target.where();
  failed.shown = target.shown;
  failed.host = target.host;
  failed.https = target.scheme == "https";
  failed.connected = hop.connected;
  failed.timeouts = timeouts;
  return failed;
}

HttpReply HttpClient::Impl::request(bool head, std::u16string_view url, ByteSink* sink) {
  if (abandoned) throw RequestAbandoned("no request is sent any more: the updater is closing");
  HttpReply reply;
  try {
    follow_redirects(head, parse_target(mend_request_target(to_utf8(url))), sink, reply);
  } catch (HttpError& error) {
    error.set_reply(reply);
    throw;
  }
  return reply;
}

// Asks for `target` and follows its redirects until a response ends the call.
void HttpClient::Impl::follow_redirects(bool head, Target target, ByteSink* sink,
                                        HttpReply& reply) {
  const std::uint64_t start = sink != nullptr ? sink->position() : 0;
  int redirects = 0;
  const Clock::time_point deadline = Clock::now() + timeouts.whole;
  for (;;) {
    const Hop hop = perform(head, target, sink, deadline, reply);
    const int code = hop.status;
    if (code >= 200 && code < 300) return;
    if (!handle_redirects || !is_redirect(code) || hop.location.empty()) {
      const std::string why = why_status_fails(code, handle_redirects);
      throw HttpStatusError(code,
                            target.shown + " answered " + status_text(code, hop.status_line) + why,
                            "HTTP status " + std::to_string(code) + why);
    }
    if (sink != nullptr) sink->truncate(start);
    if (++redirects >= kRedirectMaximum) return;
    target = follow(target, hop.location, reply);
    if (code == 303) head = false;
  }
}

// The target of a redirect; a Location that cannot be followed is the call's
// error, and the client remembers that it sent nothing for it.
Target HttpClient::Impl::follow(const Target& from, const std::string& location_value,
                                HttpReply& reply) {
  try {
    return resolve_target(from, mend_request_target(location_value));
  } catch (const HttpError&) {
    reply.location_refused = true;
    throw;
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

HttpReply HttpClient::head(std::u16string_view url) { return impl_->request(true, url, nullptr); }

HttpReply HttpClient::get(std::u16string_view url, ByteSink& sink) {
  return impl_->request(false, url, &sink);
}

void HttpClient::disconnect() noexcept { impl_->disconnect(); }

}  // namespace updater
