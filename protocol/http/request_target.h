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

}  // namespace updater
