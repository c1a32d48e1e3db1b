/*
 * Builds a small test certificate set once per process in a temporary folder: a trusted CA, an
 * unrelated untrusted CA, and three server certificates with their keys. test_certs() creates it
 * through a function-local static, so the first caller bears the cost and later callers share the
 * same files, which are removed when the static is destroyed at exit. Each CA is also written into
 * a folder named by subject hash, for lookup by directory. Any OpenSSL or file failure throws
 * std::runtime_error naming the step that failed.
 */
#include "tests/support/test_certs.h"

// clang-format off
// First: on Windows curl's header brings wincrypt.h, which takes the name
// X509_NAME; OpenSSL's headers after it take the name back.
#include "protocol/http/curl_handle.h"
// clang-format on

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

namespace updater::testing {
namespace {

// These deleters release keys, certificates and files on every exit path, including when a check
// throws.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificates failed: ") + what);
}

// Makes a new P-256 elliptic-curve key on each call.
Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// The context names both issuer and subject, which the key-identifier extensions need. The local
// extension is freed whether or not adding it worked, and only then is the result checked.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, value);
}

// A certificate for `key` named `common_name`, signed by `issuer` with
// `issuer_key`; self-signed when `issuer` is null. `alt_names` is a
// subjectAltName value, empty for a CA.
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               const char* alt_names, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* self = cert.get();
  // Version value 2 is the zero-based encoding of X.509 v3.
  check(X509_set_version(self, 2) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(self), serial) == 1, "serial");
  // Validity starts an hour in the past and ends seven days ahead, so the certificate is already
  // valid when it is made.
  check(X509_gmtime_adj(X509_getm_notBefore(self), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(self), 7L * 24 * 3600) != nullptr, "notAfter");
  check(X509_set_pubkey(self, key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(self);
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Brindlow test"), -1, -1,
                                   0) == 1,
        "O");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "CN");
  // A self-signed certificate acts as its own issuer, both for the issuer name and for the
  // extension context.
  X509* signer = issuer != nullptr ? issuer : self;
  check(X509_set_issuer_name(self, X509_get_subject_name(signer)) == 1, "issuer");
  add_extension(self, signer, NID_subject_key_identifier, "hash");
  // A CA gets CA:TRUE and may sign certificates. A leaf gets CA:FALSE, server-authentication use,
  // an authority key identifier and the given subjectAltName, against which hostnames are matched.
  if (issuer == nullptr) {
    add_extension(self, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(self, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(self, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(self, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(self, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(self, signer, NID_ext_key_usage, "serverAuth");
    add_extension(self, signer, NID_subject_alt_name, alt_names);
  }
  // Signs with the issuer's key, or with the certificate's own key when it is self-signed.
  check(X509_sign(self, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.string().c_str(), "wb"));
  check(file != nullptr, "opening a certificate file");
  check(PEM_write_X509(file.get(), cert) == 1, "writing a certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.string().c_str(), "wb"));
  check(file != nullptr, "opening a key file");
  check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
}

// A folder that holds `cert` under the name OpenSSL looks it up by: the hash
// of its subject, ".0".
std::filesystem::path write_hashed_folder(const std::filesystem::path& folder, X509* cert) {
  std::filesystem::create_directory(folder);
  char name[16];
  // %08lx pads the hash to eight hex digits, which leaves room for ".0" and the terminator in the
  // 16-byte buffer.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  write_cert(folder / name, cert);
  return folder;
}

// Each leaf gets a new key of its own; the files are written to `dir` as <stem>.pem and
// <stem>-key.pem.
CertFiles write_leaf(const std::filesystem::path& dir, const char* stem, const char* common_name,
                     const char* alt_names, X509* ca, EVP_PKEY* ca_key, long serial) {
  Key key = new_key();
  Cert cert = make_cert(key.get(), common_name, ca, ca_key, alt_names, serial);
  CertFiles files{dir / (std::string(stem) + ".pem"), dir / (std::string(stem) + "-key.pem")};
  write_cert(files.cert, cert.get());
  write_key(files.key, key.get());
  return files;
}

struct CertStore {
  TempDir dir;
  TestCerts certs;

  CertStore() {
    // OpenSSL starts as in the program, before the certificates use it.
    ensure_curl_initialised();
    const std::filesystem::path& where = dir.path();
    Key ca_key = new_key();
    Cert ca = make_cert(ca_key.get(), "Brindlow test CA", nullptr, nullptr, "", 1);
    Key other_key = new_key();
    Cert other = make_cert(other_key.get(), "Brindlow untrusted CA", nullptr, nullptr, "", 2);
    certs.ca_file = where / "ca.pem";
    certs.untrusted_ca_file = where / "untrusted-ca.pem";
    write_cert(certs.ca_file, ca.get());
    write_cert(certs.untrusted_ca_file, other.get());
    certs.ca_folder = write_hashed_folder(where / "ca", ca.get());
    certs.untrusted_ca_folder = write_hashed_folder(where / "untrusted-ca", other.get());
    // The localhost and untrusted leaves both cover localhost and the two loopback addresses, so
    // they differ only in the CA that signs them. The wrong-host leaf is signed by the trusted CA
    // but names only a different host.
    const char* loopback = "DNS:localhost,IP:127.0.0.1,IP:::1";
    certs.localhost =
        write_leaf(where, "localhost", "localhost", loopback, ca.get(), ca_key.get(), 3);
    certs.wrong_host = write_leaf(where, "wrong-host", "wrong.example", "DNS:wrong.example",
                                  ca.get(), ca_key.get(), 4);
    certs.untrusted =
        write_leaf(where, "untrusted", "localhost", loopback, other.get(), other_key.get(), 5);
  }
};

}  // namespace

// The static is built on the first call. Concurrent first calls wait for that single
// initialisation, and if it throws, the next call tries again.
const TestCerts& test_certs() {
  static const CertStore store;
  return store.certs;
}

}  // namespace updater::testing
