#include "tools/update_server/request_reader.h"

#include <array>
#include <charconv>
#include <set>

namespace updater::server {
namespace {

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

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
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

// Reads "METHOD TARGET HTTP/1.x" into `head`; false when it is not one.
bool read_request_line(std::string_view line, RequestHead& head) {
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!is_token(method) || target.empty() || target.find(' ') != std::string_view::npos)
    return false;
  if (version == "HTTP/1.0") {
    head.http_1_0 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  head.request.method = std::string(method);
  const std::string_view without_fragment = target.substr(0, target.find('#'));
  const std::size_t question = without_fragment.find('?');
  head.request.path = decode_url(without_fragment.substr(0, question), false);
  if (question != std::string_view::npos)
    parse_query(without_fragment.substr(question + 1), head.request.params);
  return true;
}

void refuse(RequestHead& head, int status, std::string reason) {
  head.refusal = status;
  head.reason = std::move(reason);
}

// Reads one "Name: value" line; false when it is not one.
bool read_header(std::string_view line, RequestHead& head, bool& chunked, bool& has_length) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (ascii_iequals(name, "Connection")) {
    head.close_requested = head.close_requested || value == "close";
    head.keep_alive_requested = head.keep_alive_requested || value == "Keep-Alive";
  } else if (ascii_iequals(name, "X-Forwarded-For")) {
    // Several lines are one list, in the order they came: a balancer adds
    // its own line after any that the client sent.
    std::string& list = head.request.forwarded_for;
    if (!list.empty()) list += ", ";
    list += value;
  } else if (ascii_iequals(name, "Transfer-Encoding")) {
    chunked = true;
  } else if (ascii_iequals(name, "Content-Length")) {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return false;
    if (has_length && length != head.body_length) return false;
    head.body_length = length;
    has_length = true;
  }
  return true;
}

void check_method_and_body(RequestHead& head, bool chunked, const RequestLimits& limits) {
  const std::string& method = head.request.method;
  if (method != "GET" && method != "HEAD") {
    for (const char* refused : kMethodsRefused) {
      if (method == refused)
        return refuse(head, 405, "method " + method + " not allowed; its body was not read");
    }
    return refuse(head, 400, "unknown method");
  }
  if (chunked) return refuse(head, 400, "a body in chunks on " + method);
  if (head.body_length > limits.ignored_body) {
    refuse(head, 413,
           "a body of " + std::to_string(head.body_length) + " bytes on " + method + " (at most " +
               std::to_string(limits.ignored_body) + ")");
  }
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

HeadScan scan_head(std::string_view buffer, const RequestLimits& limits) {
  // A line's length leaves out its line break; one still unfinished may yet
  // end in a carriage return, so it gets one byte more.
  const auto line_length = [&](std::size_t start, std::size_t end) {
    if (end == std::string_view::npos)
      return buffer.size() - start > 0 ? buffer.size() - start - 1 : 0;
    return without_cr(buffer.substr(start, end - start)).size();
  };
  const auto refused = [](int status, std::string reason) {
    return HeadScan{HeadScan::State::kRefused, 0, status, std::move(reason)};
  };
  std::size_t start = buffer.find_first_not_of("\r\n");
  if (start == std::string_view::npos) start = buffer.size();
  // Blank lines before a request (after a body, say) are skipped.
  if (start > limits.request_line) return refused(400, "blank lines only");
  std::size_t end = buffer.find('\n', start);
  if (line_length(start, end) > limits.request_line)
    return refused(414,
                   "request line longer than " + std::to_string(limits.request_line) + " bytes");
  if (end == std::string_view::npos) return {};
  std::size_t block = 0;
  for (std::size_t lines = 0;; ++lines) {
    const std::size_t line_start = end + 1;
    end = buffer.find('\n', line_start);
    const std::size_t length = line_length(line_start, end);
    if (length > limits.header_line)
      return refused(431,
                     "a header line longer than " + std::to_string(limits.header_line) + " bytes");
    block += length;
    if (block > limits.header_block)
      return refused(
          431, "header lines longer than " + std::to_string(limits.header_block) + " bytes in all");
    if (end == std::string_view::npos) return {};
    if (length == 0) return {HeadScan::State::kComplete, end + 1, 0, {}};
    if (lines + 1 > limits.header_count)
      return refused(431, "more than " + std::to_string(limits.header_count) + " header lines");
  }
}

RequestHead read_head(std::string_view head, const RequestLimits& limits) {
  RequestHead result;
  head.remove_prefix(std::min(head.find_first_not_of("\r\n"), head.size()));
  std::size_t end = head.find('\n');
  if (!read_request_line(without_cr(head.substr(0, end)), result)) {
    refuse(result, 400, "not a request line");
    return result;
  }
  bool chunked = false;
  bool has_length = false;
  while (end != std::string_view::npos) {
    const std::size_t start = end + 1;
    end = head.find('\n', start);
    const std::string_view line = without_cr(head.substr(start, end - start));
    if (line.empty()) break;
    if (!read_header(line, result, chunked, has_length)) {
      refuse(result, 400, "a malformed header line");
      return result;
    }
  }
  check_method_and_body(result, chunked, limits);
  return result;
}

}  // namespace updater::server
