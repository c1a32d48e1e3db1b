#pragma once

#include <string>
#include <string_view>

namespace updater {

// Percent-encodes the bytes of a URL (or of a Location value, relative or
// absolute) that cannot stand in an HTTP request target: controls, space,
// DEL, non-ASCII bytes, `"` `#` `<` `>` `\` `^` backtick `{` `|` `}`, and a
// "%" that does not start an escape. Everything else, an existing escape
// included, stays exactly as composed, so the server decodes the value that
// was meant and no text can break or extend the request line. The scheme and
// authority are left alone, found as curl's URL parser finds them
// (split_url), and what follows the authority is given a leading "/": the
// host that curl connects to is then the host of the URL as composed. The
// mend never adds or moves an authority: a URL with an empty one keeps it
// empty, and curl refuses it for want of a host.
std::string mend_request_target(std::string_view url);

// A URL checked and taken apart for one request.
struct RequestTarget {
  std::string url;     // as it goes on the wire
  std::string shown;   // as error messages show it, without user name and password
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;  // the effective port
  std::string path;  // without the query
  std::string where() const { return host + ":" + port; }
};

// The target of a (mended) URL; raises HttpError (kBadUrl) for a malformed
// URL or another scheme than http and https. Nothing in it is re-encoded or
// normalised.
RequestTarget parse_request_target(const std::string& url);

// A (mended) Location resolved against the target that answered with it;
// raises HttpError for one that cannot be followed.
RequestTarget resolve_request_target(const RequestTarget& base, const std::string& location);

}  // namespace updater
