#include "protocol/http/openssl_start.h"

namespace updater {

// OpenSSL starts itself, with the system's configuration.
void start_openssl() {}

}  // namespace updater
