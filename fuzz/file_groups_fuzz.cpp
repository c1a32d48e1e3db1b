// The necessary-files answer through the real installed-version check, in a
// folder that holds a few game files, with a view and a browser that only
// record. Whatever the answer, the check shows exactly one outcome, and it
// opens the download page exactly when it shows that an update applies.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/server/session_values.h"
#include "session/browser.h"
#include "session/messages.h"
#include "session/session_view.h"
#include "session/version_check.h"

namespace {

class RecordingView : public updater::SessionView {
 public:
  void set_status_text(std::u16string_view text) override {
    status = text;
    ++status_calls;
  }
  std::u16string status_text() const override { return status; }
  void set_game_list_visible(bool) override {}
  void set_game_list_multi_select(bool) override {}
  void add_game_list_item(std::u16string_view) override {}
  int chosen_game_index() const override { return -1; }
  void set_ok_button_visible(bool) override {}
  void set_close_button_text(std::u16string_view) override {}
  void terminate_application() override {}

  std::u16string status;
  int status_calls = 0;
};

class RecordingBrowser : public updater::Browser {
 public:
  bool open_url(const updater::BrowserAddress&) override {
    ++opened;
    return true;
  }
  int opened = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private folder with the files that the seeds name, so that groups can
  // be complete; the check looks names up relative to the current folder.
  char folder[] = "/tmp/file_groups_fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "data");
  for (const char* name : {"a1.dat", "b1.dat", "a2.dat", "data/c.dat", "none"}) {
    std::ofstream(root / name) << "x";
  }
  std::filesystem::current_path(root);
  static std::filesystem::path made;
  made = root;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(made, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  SessionValues values;
  values.language_code = u"ja";
  values.base_url = u"https://base.example/dir";
  values.session_id = u"S1";
  RecordingView view;
  RecordingBrowser browser;
  const std::u16string answer = fuzz::text_from_bytes(fuzz::as_bytes(data, size));
  VersionCheck check(
      values, view, [&answer] { return answer; }, browser);
  check.check_installed_version();

  if (view.status_calls != 1) fuzz::property_failed("the check showed no outcome, or several");
  const bool update = view.status == message_text(Message::kUpdateAvailable, u"ja");
  if (browser.opened != (update ? 1 : 0)) {
    fuzz::property_failed("the download page and the outcome disagree");
  }
  return 0;
}
