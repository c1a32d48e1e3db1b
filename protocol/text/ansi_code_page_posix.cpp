#include "protocol/text/ansi_code_page.h"

namespace updater {

// There is no ANSI code page here. The update server was written for Japanese
// Windows clients, so answers without a mark are read as they would be there:
// Windows-31J.
unsigned ansi_code_page() { return 932; }

}  // namespace updater
