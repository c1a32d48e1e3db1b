#pragma once

#include <string>

namespace updater {

// The text that the error report shows for the exception being handled: a
// std::exception's message read as UTF-8, with the session id and any
// credentials of a URL left out, or a generic text for anything else. Call
// it only inside a catch block.
std::u16string current_error_text();

}  // namespace updater
