/*
 * On POSIX, curl reports socket errors as errno values, compared directly.
 */
#include "protocol/http/socket_error.h"

#include <cerrno>

namespace updater {

bool is_connection_refused(long socket_error) { return socket_error == ECONNREFUSED; }

}  // namespace updater
