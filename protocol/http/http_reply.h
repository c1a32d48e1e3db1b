#pragma once

#include <optional>
#include <string>

namespace updater {

// What one call of HttpClient::head() or get() received: returned by the call,
// and carried by the HttpError it raises.
struct HttpReply {
  // The code of the last status line received; -1 when that line was not a
  // readable status line; empty when no status line arrived.
  std::optional<int> status;
  // The Location of the last response; empty when it had none.
  std::u16string location;
  // True when that Location was a redirect the client refused to follow
  // (another scheme than http or https, or a malformed URL), so that no
  // request for it was sent.
  bool location_refused = false;
  // The URL of the last request sent (the last hop of a redirect chain, as
  // put on the wire); empty when no request was sent.
  std::u16string final_url;
};

}  // namespace updater
