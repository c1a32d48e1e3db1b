#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/update_server/http_exchange.h"

namespace updater::server {

// Receives one finished log line (no line break). Called from listener threads.
using LogSink = std::function<void(std::string_view line)>;

// Names a session in the log without giving its id away: the first 8 hex
// digits of the id's SHA-256, so the requests of one session still line up.
std::string sid_tag(std::string_view sid);

// "2025-01-31T09:15:02.120Z 127.0.0.1 GET /get_select_games.php?sid=[1f0c9e2a] 200"
// The query is rebuilt from the decoded parameters with every sid replaced by
// its tag, and bytes that could forge or garble a line percent-encoded.
std::string format_request_log(const Request& request, int status);

// "2025-01-31T09:15:02.120Z 127.0.0.1 <event>": something that happened on a
// connection without a request to show for it, such as a failed TLS handshake.
std::string format_connection_log(std::string_view peer, std::string_view event);

// "2025-01-31T09:15:02.120Z <event>": something that happened in the server
// itself, such as its session store answering again.
std::string format_event_log(std::string_view event);

}  // namespace updater::server
