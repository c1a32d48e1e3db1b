#pragma once

namespace updater {

// What an error number of the system's sockets means, as curl reports it
// (CURLINFO_OS_ERRNO): errno on POSIX, a Winsock code on Windows, where the
// C library's errno constants have other values (ECONNREFUSED is 107 under
// mingw-w64, the system says WSAECONNREFUSED, 10061).
bool is_connection_refused(long socket_error);

}  // namespace updater
