/*
 * On Windows, curl reports Winsock codes, so the Winsock constant is compared.
 */
#include "protocol/http/socket_error.h"

#include <winsock2.h>

namespace updater {

bool is_connection_refused(long socket_error) { return socket_error == WSAECONNREFUSED; }

}  // namespace updater
