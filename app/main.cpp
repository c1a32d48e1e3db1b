#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell_browser.h"
#include "app/single_instance_lock.h"
#include "app/start_checks.h"
#include "app/version_record.h"
#include "protocol/server/base_url_policy.h"
#include "protocol/server/session_values.h"
#include "session/run_updater.h"
#include "session/update_steps.h"
#include "ui/main_window.h"

namespace {

// Compiled in from the build's UPDATE_HOST; nothing is read at run time.
constexpr char16_t kUpdateHost[] = u"" UPDATER_UPDATE_HOST;
// Compiled in from UPDATE_BASE_HOSTS: the hosts a bootstrap answer may name;
// empty to take any base URL.
constexpr char kBaseHosts[] = UPDATER_BASE_HOSTS;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs(updater::version_record_text().c_str(), stdout);
    return 0;
  }
  if (const std::string reason = updater::missing_display_reason(); !reason.empty()) {
    std::fprintf(stderr, "brindlow_update: %s\n", reason.c_str());
    return 1;
  }
  updater::provide_runtime_dir();
  QApplication application(argc, argv);

  // The session values and the guard live until the process ends.
  updater::SessionValues values;
  updater::SingleInstanceLock guard;
  updater::ShellBrowser browser;
  const updater::BaseUrlPolicy base_policy = updater::BaseUrlPolicy::from_list(kBaseHosts);
  return updater::run_updater(
      guard, values, [] { return std::make_unique<updater::MainWindow>(); },
      updater::update_steps_factory(browser, base_policy, kUpdateHost));
}
