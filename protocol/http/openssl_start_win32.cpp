/*
 * Initialises OpenSSL so that it loads no configuration file.
 */
#include "protocol/http/openssl_start.h"

#include <openssl/crypto.h>

namespace updater {

void start_openssl() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

}  // namespace updater
