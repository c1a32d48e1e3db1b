#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/http/byte_sink.h"
#include "protocol/http/http_client.h"
#include "protocol/text/utf8.h"
#include "tests/support/import_hook.h"
#include "tests/support/script_server.h"
#include "tests/support/string_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::StringSink;

// Every file the program opens for reading through the C library, from
// start-up on: the static OpenSSL opens its configuration, certificates and
// keys that way. (The test's own writes do not count.)
struct FileTrace {
  std::mutex mutex;
  std::vector<std::string> paths;  // UTF-8
  std::unique_ptr<testing::ImportHook> narrow;
  std::unique_ptr<testing::ImportHook> wide;
  std::string error;  // why the trace could not be set up
};

FileTrace& trace() {
  static FileTrace files;
  return files;
}

void record(std::string path, bool for_reading) {
  if (!for_reading) return;
  std::lock_guard lock(trace().mutex);
  trace().paths.push_back(std::move(path));
}

std::vector<std::string> files_read() {
  std::lock_guard lock(trace().mutex);
  return trace().paths;
}

std::FILE* __cdecl traced_fopen(const char* path, const char* mode) {
  record(path != nullptr ? path : "", mode != nullptr && mode[0] == 'r');
  return trace().narrow->original<decltype(&traced_fopen)>()(path, mode);
}

std::FILE* __cdecl traced_wfopen(const wchar_t* path, const wchar_t* mode) {
  record(path != nullptr ? to_utf8(reinterpret_cast<const char16_t*>(path)) : "",
         mode != nullptr && mode[0] == L'r');
  return trace().wide->original<decltype(&traced_wfopen)>()(path, mode);
}

// Set up while the program loads, before any test starts OpenSSL, so a
// configuration read at any time during the run is seen.
const bool kTraceSetUp = [] {
  try {
    trace().narrow = std::make_unique<testing::ImportHook>("msvcrt.dll", "fopen",
                                                           reinterpret_cast<void*>(&traced_fopen));
    trace().wide = std::make_unique<testing::ImportHook>("msvcrt.dll", "_wfopen",
                                                         reinterpret_cast<void*>(&traced_wfopen));
  } catch (const std::exception& error) {
    trace().error = error.what();
  }
  return true;
}();

// A folder OpenSSL was built with, e.g. from `OPENSSLDIR: "C:/..."`.
std::string compiled_folder(int which) {
  const std::string_view text = OpenSSL_version(which);
  const auto open = text.find('"');
  const auto close = text.rfind('"');
  if (open == std::string_view::npos || close <= open) return std::string(text);
  return std::string(text.substr(open + 1, close - open - 1));
}

// A configuration that, once read, leaves no TLS connection possible: only
// TLS 1.0 without encryption, which no server here accepts.
constexpr std::string_view kConfigThatBreaksTls =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "ssl_conf = ssl_configuration\n"
    "[ssl_configuration]\n"
    "system_default = tls_refused\n"
    "[tls_refused]\n"
    "MaxProtocol = TLSv1\n"
    "CipherString = eNULL\n";

// openssl.cnf in `folder`, made (with the folder) for the object's lifetime.
class PlantedConfig {
 public:
  explicit PlantedConfig(std::filesystem::path folder) : folder_(std::move(folder)) {
    made_folder_ = std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "openssl.cnf", std::ios::binary) << kConfigThatBreaksTls;
  }
  ~PlantedConfig() {
    std::error_code ignored;  // a leftover file must not fail the test
    std::filesystem::remove(folder_ / "openssl.cnf", ignored);
    if (made_folder_) std::filesystem::remove_all(folder_, ignored);
  }
  PlantedConfig(const PlantedConfig&) = delete;
  PlantedConfig& operator=(const PlantedConfig&) = delete;

 private:
  std::filesystem::path folder_;
  bool made_folder_ = false;
};

// A folder without a drive letter ("\usr\local\ssl") lies on whatever drive
// the program started from, where any user may create it.
TEST(OpensslConfigWin32, CompiledInFoldersNameTheirDrive) {
  for (const int which : {OPENSSL_DIR, OPENSSL_ENGINES_DIR, OPENSSL_MODULES_DIR}) {
    const std::string folder = compiled_folder(which);
    EXPECT_TRUE(folder.size() > 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                folder[1] == ':' && (folder[2] == '/' || folder[2] == '\\'))
        << OpenSSL_version(which);
  }
}

TEST(OpensslConfigWin32, APlantedConfigurationIsNeverOpened) {
  ASSERT_EQ(trace().error, "");
  const PlantedConfig in_openssl_dir(compiled_folder(OPENSSL_DIR));
  testing::TempDir start_folder;
  start_folder.write_file("openssl.cnf", kConfigThatBreaksTls);
  const testing::CurrentDir in_start_folder(start_folder.path());

  testing::ScopedCertFile trust(testing::test_certs().ca_file);
  testing::ScriptServer server(testing::ServerCert::kLocalhost);
  server.reply(testing::http_response(200, "secure"));
  HttpClient client(HttpTimeouts{2000ms, 2000ms});
  StringSink sink;
  const std::string url = server.url("/get_sid.php");
  EXPECT_NO_THROW(client.get(std::u16string(url.begin(), url.end()), sink));
  EXPECT_EQ(sink.bytes, "secure");

  const std::vector<std::string> opened = files_read();
  // The trace sees what OpenSSL opens: the bundle SSL_CERT_FILE names.
  EXPECT_THAT(opened, Contains(HasSubstr(testing::test_certs().ca_file.filename().string())));
  EXPECT_THAT(opened, Not(Contains(HasSubstr("openssl.cnf"))));
}

}  // namespace
}  // namespace updater
