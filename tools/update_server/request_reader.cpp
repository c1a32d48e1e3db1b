#include "tools/update_server/request_reader.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

namespace updater::server {
namespace {

namespace http = boost::beast::http;

constexpr std::array kMethodsRefused = {"POST",    "PUT",   "DELETE", "CONNECT",
                                        "OPTIONS", "TRACE", "PATCH"};

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at `text`, or -1.
long hex_number(std::string_view text, std::size_t count) {
  if (text.size() < count) return -1;
  long value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void append_utf8(std::string& out, long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Splits at `separator`, trims blanks and skips empty pieces.
template <typename Fn>
void split_trimmed(std::string_view text, char separator, Fn fn) {
  while (true) {
    const std::size_t end = text.find(separator);
    const std::string_view piece = trim(text.substr(0, end));
    if (!piece.empty()) fn(piece);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// "a=1&b=2": a pair given twice counts once, a name without "=" has an
// empty value, and of "a=1=2" the last value counts.
void parse_query(std::string_view query, std::multimap<std::string, std::string>& params) {
  std::set<std::string_view> seen;
  split_trimmed(query, '&', [&](std::string_view pair) {
    if (!seen.insert(pair).second) return;
    std::string_view key;
    std::string_view value;
    split_trimmed(pair, '=', [&](std::string_view part) { (key.empty() ? key : value) = part; });
    if (!key.empty()) params.emplace(decode_url(key, true), decode_url(value, true));
  });
}

// The request's target as the handlers see it: the path decoded, the query
// split into its pairs, a fragment dropped.
void read_target(std::string_view target, Request& request) {
  const std::string_view without_fragment = target.substr(0, target.find('#'));
  const std::size_t question = without_fragment.find('?');
  request.path = decode_url(without_fragment.substr(0, question), false);
  if (question != std::string_view::npos)
    parse_query(without_fragment.substr(question + 1), request.params);
}

std::string_view text_of(boost::beast::string_view text) { return {text.data(), text.size()}; }

// Beast's parser, which reads the request line and the header lines into a
// RequestHead and stops at the end of the header block.
class HeadParser final : public http::basic_parser<true> {
 public:
  HeadParser(RequestHead& head, const RequestLimits& limits) : head_(head), limits_(limits) {}

  bool request_line_read = false;
  bool transfer_encoding = false;  // any, not only "chunked": no body is framed but by length

 private:
  void on_request_impl(http::verb method, boost::beast::string_view method_text,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code&) override {
    request_line_read = true;
    head_.request.method = std::string(text_of(method_text));
    head_.http_1_0 = version == 10;
    read_target(text_of(target), head_.request);
    // A body on GET or HEAD is dropped up to a small size; another method is
    // refused (405) whatever its length, so no limit may stop it first. Not
    // boost::none: this Boost's parser compares a length with an empty limit
    // and so refuses every Content-Length.
    body_limit(method == http::verb::get || method == http::verb::head
                   ? limits_.ignored_body
                   : std::numeric_limits<std::uint64_t>::max());
  }

  void on_field_impl(http::field name, boost::beast::string_view name_text,
                     boost::beast::string_view value, boost::beast::error_code&) override {
    const std::string_view text = text_of(value);
    if (name == http::field::connection) {
      // Only the exact words count, as they always have.
      head_.close_requested = head_.close_requested || text == "close";
      head_.keep_alive_requested = head_.keep_alive_requested || text == "Keep-Alive";
    } else if (boost::beast::iequals(name_text, "X-Forwarded-For")) {
      // Several lines are one list, in the order they came: a balancer adds
      // its own line after any that the client sent.
      std::string& list = head_.request.forwarded_for;
      if (!list.empty()) list += ", ";
      list += text;
    } else if (name == http::field::transfer_encoding) {
      transfer_encoding = true;
    } else if (name == http::field::content_length) {
      // The parser has checked the value (digits, the same in every copy).
      std::from_chars(text.data(), text.data() + text.size(), head_.body_length);
    }
  }

  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  RequestHead& head_;
  const RequestLimits& limits_;
};

void refuse(RequestHead& head, int status, std::string reason) {
  head.refusal = status;
  head.reason = std::move(reason);
}

void check_method_and_body(RequestHead& head, bool chunked) {
  const std::string& method = head.request.method;
  if (method != "GET" && method != "HEAD") {
    for (const char* refused : kMethodsRefused) {
      if (method == refused)
        return refuse(head, 405, "method " + method + " not allowed; its body was not read");
    }
    return refuse(head, 400, "unknown method");
  }
  if (chunked) refuse(head, 400, "a body in chunks on " + method);
}

// What the parser's error means for the client.
void refuse_for(RequestHead& head, const HeadParser& parser, const boost::beast::error_code& error,
                const RequestLimits& limits) {
  if (error == http::error::body_limit) {
    return refuse(head, 413,
                  "a body of " + std::to_string(head.body_length) + " bytes on " +
                      head.request.method + " (at most " + std::to_string(limits.ignored_body) +
                      ")");
  }
  if (error == http::error::header_limit) return refuse(head, 431, "a header block too large");
  refuse(head, 400, parser.request_line_read ? "a malformed header line" : "not a request line");
}

// The parser takes only CRLF; a bare line feed, which has always been taken
// as a line end, gets its carriage return.
std::string with_crlf(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 64);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) out += '\r';
    out += head[i];
  }
  return out;
}

bool has_bare_line_feed(std::string_view head) {
  for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1))
    if (at == 0 || head[at - 1] != '\r') return true;
  return false;
}

}  // namespace

std::string decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 1 < text.size() && text[i + 1] == 'u') {
      if (const long code = hex_number(text.substr(i + 2), 4); code >= 0) {
        append_utf8(out, code);
        i += 5;
        continue;
      }
    } else if (c == '%') {
      if (const long code = hex_number(text.substr(i + 1), 2); code >= 0) {
        out += static_cast<char>(code);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

HeadScan HeadScanner::scan(std::string_view buffer, const RequestLimits& limits) {
  if (!started_) {
    // Blank lines before a request (after a body, say) are skipped.
    const std::size_t start = buffer.find_first_not_of("\r\n", pos_);
    pos_ = start == std::string_view::npos ? buffer.size() : start;
    if (pos_ > limits.request_line) return {HeadScan::State::kRefused, 0, 400, "blank lines only"};
    if (start == std::string_view::npos) return {};
    started_ = true;
    line_ = pos_;
  }
  for (;;) {
    const std::size_t end = buffer.find('\n', pos_);
    if (end == std::string_view::npos) {
      pos_ = buffer.size();
      // An unfinished line may yet end in a carriage return: one byte less.
      const std::size_t so_far = buffer.size() - line_;
      return check_line(so_far > 0 ? so_far - 1 : 0, false, limits);
    }
    pos_ = end + 1;
    HeadScan verdict =
        check_line(without_cr(buffer.substr(line_, end - line_)).size(), true, limits);
    if (verdict.state == HeadScan::State::kComplete) verdict.length = end + 1;
    if (verdict.state != HeadScan::State::kNeedMore) return verdict;
    line_ = end + 1;
  }
}

HeadScan HeadScanner::check_line(std::size_t length, bool complete, const RequestLimits& limits) {
  const auto refused = [](int status, std::string reason) {
    return HeadScan{HeadScan::State::kRefused, 0, status, std::move(reason)};
  };
  if (lines_ == 0) {  // the request line
    if (length > limits.request_line)
      return refused(414,
                     "request line longer than " + std::to_string(limits.request_line) + " bytes");
    if (complete) ++lines_;
    return {};
  }
  if (length > limits.header_line)
    return refused(431,
                   "a header line longer than " + std::to_string(limits.header_line) + " bytes");
  if (block_ + length > limits.header_block)
    return refused(
        431, "header lines longer than " + std::to_string(limits.header_block) + " bytes in all");
  if (!complete) return {};
  if (length == 0) return {HeadScan::State::kComplete, 0, 0, {}};
  if (lines_ > limits.header_count)
    return refused(431, "more than " + std::to_string(limits.header_count) + " header lines");
  block_ += length;
  ++lines_;
  return {};
}

RequestHead read_head(std::string_view head, const RequestLimits& limits) {
  RequestHead result;
  head.remove_prefix(std::min(head.find_first_not_of("\r\n"), head.size()));
  std::string crlf;
  if (has_bare_line_feed(head)) head = crlf = with_crlf(head);
  // The parser would join a folded header line to the one before it; such a
  // line has always been refused.
  if (head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos) {
    refuse(result, 400, "a malformed header line");
    return result;
  }
  HeadParser parser(result, limits);
  parser.eager(false);
  // The scanner has held the block to its limits; this is the bound they
  // allow, line breaks included.
  const std::size_t bound = limits.request_line + limits.header_block + 2 * limits.header_count + 8;
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(bound, std::numeric_limits<std::uint32_t>::max())));
  boost::beast::error_code error;
  parser.put(boost::asio::const_buffer(head.data(), head.size()), error);
  if (error || !parser.is_header_done()) {
    refuse_for(result, parser, error, limits);
    return result;
  }
  check_method_and_body(result, parser.transfer_encoding);
  return result;
}

}  // namespace updater::server
