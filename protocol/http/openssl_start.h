#pragma once

namespace updater {

// Starts OpenSSL before anything else uses it. OpenSSL reads its
// configuration file (OPENSSLDIR/openssl.cnf) on the first use of many of its
// parts, whatever it was built with, unless its first start says otherwise;
// such a file can load code and change what is trusted. On Windows nothing is
// read: the folder may be one that any user can create. Elsewhere the
// system's configuration, which only an administrator can change, applies as
// for every other program.
void start_openssl();

}  // namespace updater
