#pragma once

namespace updater {

// The system's ANSI code page: the encoding of an answer file that starts
// with no byte-order mark.
unsigned ansi_code_page();

}  // namespace updater
