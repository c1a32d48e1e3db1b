#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace updater {

// Writes one line on standard error for a query that failed: which query, its
// URL, and the cause in words. The status text looks the same for every such
// failure; this line is what lets support tell them apart. The line goes
// through redact_secrets first.
void report_query_failure(std::string_view query, std::string_view url, std::string_view cause);

// `text` with every user name and password of a URL ("https://user:pw@host")
// left out and every session id ("sid=VALUE") replaced by a short tag, the
// first 8 hex digits of the id's SHA-256 in brackets ("sid=[1f0c9e2a]"): the
// tag the reference server writes in its log, so both logs line up while the
// id itself shows in neither. A tag already in `text` stays as it is, so a
// message redacted when it was made shows the same tag however often it is
// redacted again.
std::string redact_secrets(std::string_view text);

// The cause in words of a query's failure, from the exception that ended it.
std::string failure_cause(const std::exception_ptr& failure);

}  // namespace updater
