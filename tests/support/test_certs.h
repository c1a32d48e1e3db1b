#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace updater::testing {

// A certificate with its private key, both PEM files.
struct CertFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Certificates made for this test run in a temporary folder: a CA that tests
// trust, and server certificates for the loopback test servers.
struct TestCerts {
  // The CA that a test trusts by pointing SSL_CERT_FILE at it.
  std::filesystem::path ca_file;
  // A CA that nobody trusts.
  std::filesystem::path untrusted_ca_file;
  // Each of the two in a folder of its own, named as OpenSSL looks it up
  // (for SSL_CERT_DIR).
  std::filesystem::path ca_folder;
  std::filesystem::path untrusted_ca_folder;
  // Signed by the trusted CA, for "localhost" and 127.0.0.1 / ::1.
  CertFiles localhost;
  // Signed by the trusted CA, for "wrong.example" only.
  CertFiles wrong_host;
  // For "localhost" and 127.0.0.1, but signed by the untrusted CA.
  CertFiles untrusted;
};

// The run's certificates, made on first use and removed when the process ends.
const TestCerts& test_certs();

// Sets SSL_CERT_FILE for the object's lifetime and restores the previous value
// (or its absence) afterwards.
class ScopedCertFile {
 public:
  explicit ScopedCertFile(const std::filesystem::path& file)
      : env_("SSL_CERT_FILE", file.string()) {}

 private:
  ScopedEnv env_;
};

}  // namespace updater::testing
