#pragma once

#include <map>
#include <string>
#include <string_view>

namespace updater::server {

// A request as the handlers see it, whatever engine read it off the wire.
struct Request {
  std::string method;         // "GET", "HEAD", ...
  std::string path;           // percent-decoded, without the query
  std::string remote_addr;    // the peer's address as text
  std::string forwarded_for;  // the X-Forwarded-For header; "" when none came
  // The query's parameters, decoded ("+" is a space), sorted by name; a name
  // given twice keeps both values in the order they came.
  std::multimap<std::string, std::string> params;

  // The first value of `name`, or "" when it is not there.
  std::string param(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
  }
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
};

// What a handler answers. The engine adds the framing headers; a HEAD gets
// the same headers as the GET would, without the body.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type;  // empty: no Content-Type header
};

// How an answer goes out on its connection.
struct AnswerFraming {
  bool head = false;            // HEAD: the headers only
  bool close = false;           // "Connection: close"; otherwise `keep_alive` is sent
  std::string_view keep_alive;  // e.g. "timeout=1, max=1000"
};

// The answer's bytes on the wire: the status line, the headers in name
// order, the body.
std::string format_answer(const Answer& answer, const AnswerFraming& framing);

// The bytes of a refusal with no body, which always closes the connection.
std::string format_refusal(int status);

// "Not Found" for 404 and so on; "Unknown" for a status it does not name.
std::string_view status_text(int status);

}  // namespace updater::server
