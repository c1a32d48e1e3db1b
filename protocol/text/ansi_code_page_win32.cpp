/*
 * Gives Windows' own ANSI code page for answers without a byte-order mark.
 */
#include "protocol/text/ansi_code_page.h"

#include <windows.h>

namespace updater {

unsigned ansi_code_page() { return GetACP(); }

}  // namespace updater
