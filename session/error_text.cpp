#include "session/error_text.h"

#include <exception>
#include <string>

#include "protocol/server/query_diagnostics.h"
#include "protocol/text/utf8.h"

namespace updater {

std::u16string current_error_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    // A person reads this box, and may send a picture of it to support: the
    // session id and any credentials in a URL stay out of it.
    return from_utf8(redact_secrets(error.what()));
  } catch (...) {
    return u"An unexpected error occurred.";
  }
}

}  // namespace updater
