#include "protocol/http/hop.h"

#include <string_view>

#include "protocol/http/curl_handle.h"
#include "protocol/http/http_limits.h"
#include "protocol/http/status_line.h"
#include "protocol/text/ascii_case.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

// curl has parsed a Set-Cookie header into its jar; an expired cookie shows
// there only until the next one is parsed, so the jar is read now.
void take_cookies(Hop& hop) {
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(hop.easy, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
  const CurlSlist owned(list);
  for (const curl_slist* item = list; item != nullptr; item = item->next) {
    if (const auto cookie = parse_cookie_line(item->data)) hop.cookies.push_back(*cookie);
  }
}

// A line where a header block starts. False when it ends the transfer.
bool take_status_line(Hop& hop, std::string_view line) {
  // curl has accepted the status line already (one it cannot read at all
  // never gets here), but the code is taken from the line itself.
  hop.expect_status_line = false;
  const int code = status_code_of(line);
  *hop.reply = HttpReply{code, {}, false, hop.reply->final_url};
  if (code < 0) {
    hop.malformed_status_line = std::string(trim_header_line(line));
    return false;
  }
  hop.status = code;
  hop.status_line = std::string(trim_header_line(line));
  hop.location.clear();
  hop.headers_complete = false;
  if (code >= 100 && code < 200 && code != 100) {
    hop.refused_informational = code;
    return false;
  }
  return true;
}

void take_header(Hop& hop, std::string_view line) {
  if (trim_header_line(line).empty()) {
    if (hop.status >= 200) {
      hop.headers_complete = true;
    } else {
      hop.expect_status_line = true;
    }
  } else if (starts_with_ignoring_ascii_case(line, "Location:")) {
    if (hop.location.empty()) {
      hop.location = std::string(trim_header_line(line.substr(9)));
      hop.reply->location = from_utf8(hop.location);
    }
  } else if (starts_with_ignoring_ascii_case(line, "Set-Cookie:")) {
    take_cookies(hop);
  }
}

}  // namespace

std::size_t on_hop_header(char* data, std::size_t size, std::size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  try {
    hop.activity.last = hop.clock->now();
    const std::string_view line(data, length);
    if (hop.expect_status_line && looks_like_status_line(line)) {
      return take_status_line(hop, line) ? length : 0;
    }
    take_header(hop, line);
    return length;
  } catch (...) {
    hop.failure = std::current_exception();
    return 0;
  }
}

std::size_t on_hop_body(char* data, std::size_t size, std::size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  hop.activity.last = hop.clock->now();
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

int on_hop_connected(void* user, char*, char*, int, int) {
  Hop& hop = *static_cast<Hop*>(user);
  // curl calls this before it sends the request. A second call within one hop
  // is curl about to send the request again on a new connection, because the
  // reused one ended before any answer: that ending is this request's error,
  // and the request goes on the wire once.
  if (hop.activity.connected) {
    hop.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  hop.activity.connected = true;
  hop.activity.last = hop.clock->now();
  return CURL_PREREQFUNC_OK;
}

}  // namespace updater
