#pragma once

#include <curl/curl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater {

// URLs, taken apart the way curl's URL parser takes them apart, so that what
// this code reads from a URL is what curl will connect to.

// A URL or a reference (absolute or relative) divided into its three parts,
// found on the text as written: also a text that curl refuses (spaces,
// control bytes) is divided as curl reads it once those are encoded. The
// parts are views into the text.
struct UrlSplit {
  // Without its ":"; empty for a relative reference. curl takes at most 40
  // characters; with more before a ":" the text is a relative path.
  std::string_view scheme;
  // The run of "/" before the authority: one to three after a scheme, two or
  // three at the start of a relative reference (curl puts the base's scheme
  // before it).
  std::string_view slashes;
  // Everything up to the first "/", "?" or "#" after the slashes; nullopt when
  // the text has none (no slash after the scheme, four or more, or a relative
  // reference without "//"). An empty authority names no host.
  std::optional<std::string_view> authority;
  // Whatever follows the authority, or the scheme when there is none: path,
  // query and fragment.
  std::string_view rest;
};

UrlSplit split_url(std::string_view url);

// `url` without the user name and password of its authority (whatever stands
// before the authority's last "@"); the rest, the query included, as it is.
// For texts that reach a person's screen or a log.
std::string without_credentials(std::string_view url);

// The address of a web page as a browser is given it: an http:// or https://
// URL with a host, its bytes that cannot stand in a URL percent-encoded
// exactly as a request target is mended. nullopt for any other text, and for
// a host part that holds such bytes (they cannot be encoded there).
std::optional<std::string> web_address(std::string_view url);

// A URL that curl's parser refused; the message is curl's reason.
class UrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A URL as curl's parser reads it. The parser takes URLs as they go on the
// wire (mended, see request_target.h): a space or control byte is an error.
struct ParsedUrl {
  std::string text;  // the whole URL as curl writes it back
  std::string scheme;
  std::string host;
  std::optional<std::string> written_port;  // as written; nullopt when none is
  std::string port;  // the port used: the written one, else the scheme's default
  std::string path;  // without the query; empty when the URL has none
};

// Any scheme is taken; what is allowed is the caller's decision. Nothing is
// re-encoded, and the path keeps its "." and ".." segments. Throws UrlError.
ParsedUrl parse_url(std::string_view url);

// `reference` resolved against `base` as a browser resolves a link ("." and
// ".." segments of the result removed). Throws UrlError.
ParsedUrl resolve_url(std::string_view base, std::string_view reference);

// One part of a URL held by curl's URL handle, as curl writes it with
// `flags`; nullopt when the URL has no such part.
std::optional<std::string> url_part(CURLU* handle, CURLUPart which, unsigned int flags = 0);

}  // namespace updater
