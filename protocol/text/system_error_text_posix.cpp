/*
 * Asks the standard library's system category for the text of an errno value.
 */
#include "protocol/text/system_error_text.h"

#include <system_error>

namespace updater {

std::string system_error_text(unsigned long code) {
  return std::system_category().message(static_cast<int>(code));
}

}  // namespace updater
