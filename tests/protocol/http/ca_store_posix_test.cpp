/*
 * Sends HEAD requests to a local TLS ScriptServer under different settings of SSL_CERT_FILE and
 * SSL_CERT_DIR. A request must succeed exactly when the store in use holds the server's CA and the
 * host matches the certificate. Each TrustCase sets both variables through ScopedEnv, starts a
 * server with the chosen certificate, and then expects either status 200 or an HttpError naming
 * the host. A refused handshake must leave the server with no recorded request. A separate test
 * checks the folder that libcurl reports as its default.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "protocol/http/ca_store.h"
#include "protocol/http/http_client.h"
#include "protocol/http/http_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/script_server.h"
#include "tests/support/test_certs.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::ScriptServer;
using testing::ServerCert;
using testing::test_certs;

// kNone maps to an empty string in file_of and folder_of, so the variable is set but empty instead
// of naming a store.
enum class Trust { kNone, kTestCa, kUntrustedCa };

std::string file_of(Trust trust) {
  if (trust == Trust::kTestCa) return test_certs().ca_file.string();
  if (trust == Trust::kUntrustedCa) return test_certs().untrusted_ca_file.string();
  return {};
}

std::string folder_of(Trust trust) {
  if (trust == Trust::kTestCa) return test_certs().ca_folder.string();
  if (trust == Trust::kUntrustedCa) return test_certs().untrusted_ca_folder.string();
  return {};
}

struct TrustCase {
  const char* name;
  Trust file;    // SSL_CERT_FILE; kNone leaves it empty
  Trust folder;  // SSL_CERT_DIR; kNone leaves it empty
  ServerCert server;
  const char* host;
  // True when the HEAD must return 200; false when it must throw HttpError before any request
  // reaches the server.
  bool accepted;
};

class CaStoreTest : public ::testing::TestWithParam<TrustCase> {};

// Where neither variable names a store, the system's applies, and it does not
// know the test CA: that case shows the system's store refuses what it does
// not hold.
TEST_P(CaStoreTest, TrustsExactlyTheRootsOfTheStoreInUse) {
  const TrustCase& c = GetParam();
  const ScopedEnv file("SSL_CERT_FILE", file_of(c.file));
  const ScopedEnv folder("SSL_CERT_DIR", folder_of(c.folder));
  ScriptServer server(c.server);
  server.reply(testing::http_head_response(200));
  HttpClient client(HttpTimeouts{2000ms, 2000ms});
  const std::string url = server.url("/", c.host);
  // The URL is widened byte by byte, which is correct only because it is ASCII.
  const std::u16string wide_url(url.begin(), url.end());
  if (c.accepted) {
    EXPECT_EQ(client.head(wide_url).status, 200);
    return;
  }
  try {
    client.head(wide_url);
    ADD_FAILURE() << "the server's certificate was accepted";
  } catch (const HttpError& error) {
    EXPECT_THAT(error.what(), HasSubstr("TLS with " + std::string(c.host) + ":"));
  }
  // The refusal must come during the handshake: a recorded request would mean data was sent before
  // the certificate was checked.
  EXPECT_TRUE(server.requests().empty());
}

// FileWinsOverFolder and FileWithTheServersCaBesideAnotherFolder pin the order: with both
// variables set, only the file's roots count. SystemStore relies on the test CA being absent from
// the system's store.
INSTANTIATE_TEST_SUITE_P(
    Stores, CaStoreTest,
    ::testing::Values(TrustCase{"FolderWithTheServersCa", Trust::kNone, Trust::kTestCa,
                                ServerCert::kLocalhost, "localhost", true},
                      TrustCase{"FolderAndAnAddressInTheCertificate", Trust::kNone, Trust::kTestCa,
                                ServerCert::kLocalhost, "127.0.0.1", true},
                      TrustCase{"FolderWithAnotherCa", Trust::kNone, Trust::kUntrustedCa,
                                ServerCert::kLocalhost, "localhost", false},
                      TrustCase{"FolderAndAServerOfAnUnknownCa", Trust::kNone, Trust::kTestCa,
                                ServerCert::kUntrusted, "localhost", false},
                      TrustCase{"FolderAndTheWrongHostName", Trust::kNone, Trust::kTestCa,
                                ServerCert::kWrongHost, "localhost", false},
                      TrustCase{"FileWinsOverFolder", Trust::kUntrustedCa, Trust::kTestCa,
                                ServerCert::kLocalhost, "localhost", false},
                      TrustCase{"FileWithTheServersCaBesideAnotherFolder", Trust::kTestCa,
                                Trust::kUntrustedCa, ServerCert::kLocalhost, "localhost", true},
                      TrustCase{"SystemStore", Trust::kNone, Trust::kNone, ServerCert::kLocalhost,
                                "localhost", false}),
    [](const ::testing::TestParamInfo<TrustCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The system's folder, where libcurl names one, is what a request trusts.
TEST(CaStoreDefaultsTest, SystemFolderIsAFolderWhereOneIsNamed) {
  const CurlCaDefaults& defaults = curl_ca_defaults();
  // The test is skipped rather than failed when curl_ca_defaults gives no folder.
  if (!defaults.folder) GTEST_SKIP() << "this libcurl names no folder of trusted roots";
  EXPECT_TRUE(std::filesystem::is_directory(*defaults.folder)) << *defaults.folder;
}

}  // namespace
}  // namespace updater
