#include "protocol/server/query_diagnostics.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "protocol/http/http_error.h"
#include "protocol/http/url.h"
#include "protocol/server/server_queries.h"
#include "protocol/text/answer_text.h"
#include "protocol/text/diagnostic_output.h"

namespace updater {
namespace {

constexpr std::string_view kSessionParameter = "sid=";
// The tag when no digest can be made.
constexpr std::string_view kHiddenTag = "[hidden]";

// Whether a session id value (or a URL's authority) ends at text[at], inside
// a URL or a message quoting one: a URL is followed by a blank, a quote, a
// closing bracket or ": ".
bool ends_value(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == ':') return at + 1 == text.size() || text[at + 1] == ' ';
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'' || c == ')' || c == '>';
}

std::string session_tag(std::string_view session_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(session_id.data(), session_id.size(), digest, &length, EVP_sha256(), nullptr) !=
          1 ||
      length < 4) {
    return std::string(kHiddenTag);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "[";
  for (unsigned int i = 0; i < 4; ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 0x0F];
  }
  return tag + "]";
}

// A value that is a tag already: a text redacted once (a message that names
// its URL redacted, shown in the error box) keeps its tags, so the box, the
// diagnostic line and the server's log show one and the same tag.
bool is_session_tag(std::string_view value) {
  if (value == kHiddenTag) return true;
  return value.size() == 10 && value.front() == '[' && value.back() == ']' &&
         value.substr(1, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_parameter_start(std::string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == '?' || text[at - 1] == '&';
}

std::string redact_session_ids(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kSessionParameter); at != std::string_view::npos;
       at = text.find(kSessionParameter, at + 1)) {
    if (!is_parameter_start(text, at)) continue;
    const std::size_t begin = at + kSessionParameter.size();
    std::size_t end = begin;
    while (end < text.size() && !ends_value(text, end)) ++end;
    out.append(text.substr(from, begin - from));
    const std::string_view value = text.substr(begin, end - begin);
    if (!value.empty()) out += is_session_tag(value) ? std::string(value) : session_tag(value);
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

// Drops "user:password@" (or "user@") from each URL in `text`: each "://"
// starts one.
std::string redact_credentials(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    // From its "//" on, the URL is read as a reference of its own: its
    // authority is found whatever stands before the ":". A message may go on
    // right after the authority, which then ends there.
    const std::size_t begin = mark + 1;
    const UrlSplit split = split_url(text.substr(begin));
    if (!split.authority) continue;
    const std::size_t authority_begin = begin + split.slashes.size();
    const std::size_t authority_end = authority_begin + split.authority->size();
    std::size_t end = authority_begin;
    while (end < authority_end && !ends_value(text, end)) ++end;
    out.append(text.substr(from, begin - from));
    out += without_credentials(text.substr(begin, end - begin));
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  return redact_session_ids(redact_credentials(text));
}

std::string failure_cause(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& error) {
    return error.cause();
  } catch (const GameListError& error) {
    return error.cause();
  } catch (const AnswerDecodeError& error) {
    return std::string("answer not decodable: ") + error.what();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an error of unknown kind";
  }
}

void report_query_failure(std::string_view query, std::string_view url, std::string_view cause) {
  std::string line = "brindlow_update: ";
  line.append(query).append(" failed: ").append(redact_secrets(url)).append(": ");
  line.append(redact_secrets(cause));
  // One line, whatever the cause text holds.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  line += '\n';
  write_diagnostic_line(line);
}

}  // namespace updater
