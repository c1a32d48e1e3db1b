// Whole update runs against the reference update server serving the demo
// catalog over HTTPS, with the real steps, client and fetch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/browser.h"
#include "session/instance_guard.h"
#include "session/messages.h"
#include "session/session_controller.h"
#include "session/update_steps.h"
#include "tests/support/recording_view.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"
#include "tests/support/update_run.h"
#include "tools/update_server/catalog.h"
#include "tools/update_server/update_server.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::CurrentDir;
using ::testing::ElementsAre;
using testing::ScopedCertFile;
using testing::TempDir;
using testing::u16;
using testing::UpdateRun;

// Each test starts its own server over HTTPS with the demo catalog and the localhost certificate
// and key, and stops it in the destructor before the members are destroyed.
class ReferenceServerRunTest : public ::testing::Test {
 protected:
  ReferenceServerRunTest() {
    server::ServerOptions options;
    options.cert_file = testing::test_certs().localhost.cert;
    options.key_file = testing::test_certs().localhost.key;
    // The log callback ignores every line it receives.
    server_ = std::make_unique<server::UpdateServer>(server::load_catalog(UPDATER_DEMO_CATALOG),
                                                     options, [](std::string_view) {});
    server_->start();
  }
  ~ReferenceServerRunTest() override { server_->stop(); }

  std::u16string bootstrap_host() const {
    // The client is given only the bootstrap address on the loopback interface; the base URL it
    // ends up with is checked against server_->base_url().
    return u16("127.0.0.1:" + std::to_string(server_->bootstrap_port()));
  }

  ScopedCertFile trust_{testing::test_certs().ca_file};
  std::unique_ptr<server::UpdateServer> server_;
};

TEST_F(ReferenceServerRunTest, DemoCatalogGivesEachOutcome) {
  struct Case {
    const char* label;
    // Index into the game list, which in the demo catalog is velmora, velmora_gaiden and ashgrove
    // in that order.
    std::size_t game;  // item chosen in the list
    std::vector<const char*> files;
    Message outcome;
  };
  // Which files exist in the folder decides each outcome: newer data files mean up to date, older
  // ones mean an update is available, and the executable alone means missing files.
  const Case cases[] = {
      {"velmora 1.1 installed",
       0,
       {"velmora.exe", "data/v2.pak", "data/music.pak"},
       Message::kUpdateAvailable},
      {"velmora 1.0 installed", 0, {"velmora.exe", "data/v1.pak"}, Message::kUpdateAvailable},
      {"velmora up to date",
       0,
       {"velmora.exe", "data/v3.pak", "data/music.pak"},
       Message::kUpToDate},
      {"velmora not installed here", 0, {"velmora.exe"}, Message::kMissingFiles},
      {"gaiden 1.0 installed", 1, {"gaiden.exe", "data/gaiden1.pak"}, Message::kUpdateAvailable},
      {"ashgrove offers no update", 2, {"ashgrove.exe"}, Message::kNoUpdate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has a fresh folder that is also the current directory, so files from one case
    // never reach the next; both are released at the end of the iteration.
    TempDir folder;
    for (const char* file : c.files) folder.write_file(file, "game data");
    CurrentDir in_folder(folder.path());
    UpdateRun run(bootstrap_host(), HttpTimeouts{3000ms, 3000ms});

    run.log_in();
    // The status texts are compared in Japanese.
    ASSERT_EQ(run.view.status, message_text(Message::kSelectGame, u"ja"));
    EXPECT_THAT(run.values.game_ids, ElementsAre(u"velmora", u"velmora_gaiden", u"ashgrove"));
    EXPECT_THAT(run.view.items,
                ElementsAre(u"Velmora\u3000Chronicles",
                            u"\u30F4\u30A7\u30EB\u30E2\u30E9\u5916\u4F1D\u3000Side\u3000Story",
                            u"Ashgrove\u3000Tactics\u3000&\u3000Tales"));
    run.choose_and_check(static_cast<int>(c.game));

    EXPECT_EQ(run.view.status, message_text(c.outcome, u"ja"));
    EXPECT_EQ(run.values.base_url, u16(server_->base_url()));
    EXPECT_EQ(run.values.session_id.size(), 32u);
    if (c.outcome == Message::kUpdateAvailable) {
      // Only an available update opens the browser, once, at the download page under the base URL
      // with the session id as sid.
      EXPECT_THAT(run.browser.urls,
                  ElementsAre(run.values.base_url + u"/download.php?sid=" + run.values.session_id));
    } else {
      EXPECT_TRUE(run.browser.urls.empty());
    }
  }
}

}  // namespace
}  // namespace updater
