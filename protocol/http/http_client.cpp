#include "protocol/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>

#include "protocol/http/ca_store.h"
#include "protocol/http/cookie_jar.h"
#include "protocol/http/curl_handle.h"
#include "protocol/http/hop.h"
#include "protocol/http/hop_failure.h"
#include "protocol/http/http_error.h"
#include "protocol/http/request_target.h"
#include "protocol/http/transfer_loop.h"
#include "protocol/http/wait_hook.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

// A call follows at most this many redirects minus one: the response that
// would be the 15th redirect ends the call.
constexpr int kRedirectMaximum = 15;

constexpr const char* kAccept = "Accept: text/html, */*";
constexpr const char* kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)";

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// What curl is asked to do, in the shape of the transfer loop's steps.
class CurlSteps : public TransferSteps {
 public:
  CurlSteps(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}

  bool perform(bool& running) override {
    int count = 0;
    if (curl_multi_perform(multi_, &count) != CURLM_OK) return false;
    running = count != 0;
    return true;
  }

  CURLcode result() override {
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        result = message->data.result;
      }
    }
    return result;
  }

  bool wait_for_activity(std::chrono::milliseconds wait) override {
    int events = 0;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)),
                    &events);
    return events > 0;
  }

 private:
  CURLM* multi_;
  CURL* easy_;
};

}  // namespace

struct HttpClient::Impl {
  HttpTimeouts timeouts;
  bool handle_redirects = false;
  CookieJar jar;
  WaitHook* wait_hook = nullptr;
  const TransferClock* clock = &steady_transfer_clock();
  // Set once the wait hook gave a request up; no request is sent after it.
  bool abandoned = false;
  // The open connection lives in the multi handle's connection cache; both
  // handles go at disconnect(), which closes it.
  CurlMulti multi;
  CurlEasy easy;
  char error_buffer[CURL_ERROR_SIZE] = {};

  HttpReply request(bool head, std::u16string_view url, ByteSink* sink);
  void follow_redirects(bool head, RequestTarget target, ByteSink* sink, HttpReply& reply);
  RequestTarget follow(const RequestTarget& from, const std::string& location, HttpReply& reply);
  Hop perform(bool head, const RequestTarget& target, ByteSink* sink, Instant deadline,
              HttpReply& reply);
  Transfer transfer(Hop& hop, Instant deadline, const RequestTarget& target);
  CurlSlist request_headers(const RequestTarget& target) const;
  void set_up(bool head, const RequestTarget& target, curl_slist* headers, Hop& hop);
  void open();
  void disconnect() noexcept {
    if (multi && easy) curl_multi_remove_handle(multi.get(), easy.get());
    multi.reset();
    easy.reset();
  }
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
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_hop_header);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_hop_body);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_hop_connected);
  multi = std::move(new_multi);
  easy = std::move(new_easy);
}

Hop HttpClient::Impl::perform(bool head, const RequestTarget& target, ByteSink* sink,
                              Instant deadline, HttpReply& reply) {
  open();
  Hop hop;
  hop.reply = &reply;
  hop.easy = easy.get();
  hop.sink = sink;
  hop.clock = clock;
  hop.sink_start = sink != nullptr ? sink->position() : 0;
  reply.final_url = from_utf8(target.url);
  const CurlSlist headers = request_headers(target);
  set_up(head, target, headers.get(), hop);
  const Transfer ended = transfer(hop, deadline, target);
  for (const Cookie& cookie : hop.cookies) jar.store(cookie, unix_now());
  if (ended.end == TransferEnd::kAbandoned) {
    abandoned = true;
    disconnect();
    throw RequestAbandoned("the request to " + target.shown +
                           " was given up: the updater is closing");
  }
  raise_hop_failure(hop, ended, target, error_buffer, timeouts);
  return hop;
}

// One run of the transfer loop over the easy handle.
Transfer HttpClient::Impl::transfer(Hop& hop, Instant deadline, const RequestTarget& target) {
  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    throw HttpError("the HTTP library cannot start a request to " + target.shown);
  }
  CurlSteps steps(multi.get(), easy.get());
  const Transfer ended =
      run_transfer(steps, hop.activity, {deadline, timeouts.read, wait_hook}, *clock);
  // Removing an unfinished transfer closes its connection; a finished one
  // stays open in the cache for the next request.
  curl_multi_remove_handle(multi.get(), easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
  return ended;
}

CurlSlist HttpClient::Impl::request_headers(const RequestTarget& target) const {
  CurlSlist headers;
  const auto add = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw HttpError("out of memory while building a request");
    (void)headers.release();
    headers.reset(grown);
  };
  add(kAccept);
  add(kUserAgent);
  const std::string cookies =
      jar.header_for(target.host, target.path, target.scheme == "https", unix_now());
  if (!cookies.empty()) add("Cookie: " + cookies);
  // Headers curl would add on its own; a name with nothing after the colon
  // removes it.
  add("Expect:");
  add("Authorization:");
  add("Connection:");
  return headers;
}

// What changes from one request to the next; open() sets the rest once.
void HttpClient::Impl::set_up(bool head, const RequestTarget& target, curl_slist* headers,
                              Hop& hop) {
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

HttpReply HttpClient::Impl::request(bool head, std::u16string_view url, ByteSink* sink) {
  if (abandoned) throw RequestAbandoned("no request is sent any more: the updater is closing");
  HttpReply reply;
  try {
    follow_redirects(head, parse_request_target(mend_request_target(to_utf8(url))), sink, reply);
  } catch (HttpError& error) {
    error.set_reply(reply);
    throw;
  }
  return reply;
}

// Asks for `target` and follows its redirects until a response ends the call.
void HttpClient::Impl::follow_redirects(bool head, RequestTarget target, ByteSink* sink,
                                        HttpReply& reply) {
  const std::uint64_t start = sink != nullptr ? sink->position() : 0;
  int redirects = 0;
  const Instant deadline = clock->now() + timeouts.whole;
  for (;;) {
    const Hop hop = perform(head, target, sink, deadline, reply);
    const int code = hop.status;
    if (code >= 200 && code < 300) return;
    if (!handle_redirects || !is_redirect(code) || hop.location.empty()) {
      raise_status_error(code, hop.status_line, target, handle_redirects);
    }
    if (sink != nullptr) sink->truncate(start);
    if (++redirects >= kRedirectMaximum) return;
    target = follow(target, hop.location, reply);
    if (code == 303) head = false;
  }
}

// The target of a redirect; a Location that cannot be followed is the call's
// error, and its reply says that nothing was sent for it.
RequestTarget HttpClient::Impl::follow(const RequestTarget& from, const std::string& location,
                                       HttpReply& reply) {
  try {
    return resolve_request_target(from, mend_request_target(location));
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
