#pragma once

#include <string>

#include "protocol/http/hop.h"
#include "protocol/http/http_client.h"
#include "protocol/http/request_target.h"
#include "protocol/http/transfer_loop.h"

namespace updater {

// Raises what ended the exchange early, if anything did: first what the
// callbacks and the loop saw, then what curl's result says (`error_buffer`
// holds curl's own words). Returns when a whole response arrived.
void raise_hop_failure(Hop& hop, const Transfer& transfer, const RequestTarget& target,
                       const char* error_buffer, const HttpTimeouts& timeouts);

// Raises HttpStatusError for a status that ends the call.
[[noreturn]] void raise_status_error(int code, const std::string& status_line,
                                     const RequestTarget& target, bool following_redirects);

// 3xx but 304: a redirect, when the call follows them.
bool is_redirect(int code);

}  // namespace updater
