#pragma once

#include <map>
#include <string>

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

}  // namespace updater::server
