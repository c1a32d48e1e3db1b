#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/http/http_client.h"
#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::ScriptServer;
using testing::ServerCert;

// Sets a variable through the wide environment for the object's lifetime, as
// a player's system holds a path outside the ANSI code page.
class ScopedWideEnv {
 public:
  ScopedWideEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    if (const wchar_t* old = ::_wgetenv(name)) previous_ = old;
    ::_wputenv_s(name, value.c_str());
  }
  ~ScopedWideEnv() { ::_wputenv_s(name_.c_str(), previous_ ? previous_->c_str() : L""); }
  ScopedWideEnv(const ScopedWideEnv&) = delete;
  ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// In code page 1252 the ANSI environment turns the folder's name into "???"
// and every TLS connection fails; the bundle must be read where it is, in
// either code page.
TEST(CaStoreWin32Test, ABundleInAJapaneseFolderIsTrusted) {
  const testing::TempDir temp;
  const std::filesystem::path folder = temp.path() / L"証明書 フォルダ";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(testing::test_certs().ca_file, folder / L"ca.pem");
  const ScopedWideEnv trust(L"SSL_CERT_FILE", (folder / L"ca.pem").wstring());

  ScriptServer server(ServerCert::kLocalhost);
  server.reply(testing::http_head_response(200));
  HttpClient client(HttpTimeouts{2000ms, 2000ms});
  const HttpReply reply = client.head(wide(server.url("/")));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(reply.status, 200);
}

}  // namespace
}  // namespace updater
