// The game-list answer of a publisher with many games, in the real window on
// Qt's offscreen platform: the time from the answer being read back (the
// query's first call on the window) to the list drawn, which covers the
// decoding, filling the list and one full paint of the window. The answer
// comes from the loopback test server; its transfer is not timed.
// --games=N sets the count of games (default 100000).

#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/floor_ratio.h"
#include "protocol/text/utf8.h"
#include "session/update_steps.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_fakes.h"
#include "ui/main_window.h"

namespace {

using namespace std::chrono_literals;
using updater::testing::ScriptServer;

// Passes every call on to the window and notes when the first and the last
// one came: the query's answer step runs between them, while what the fetch
// does after it (deleting the scratch file, closing the connection) is left out.
class TimingView : public updater::SessionView {
 public:
  explicit TimingView(updater::SessionView& window) : window_(window) {}

  void set_status_text(std::u16string_view text) override { note(), window_.set_status_text(text); }
  std::u16string status_text() const override { return window_.status_text(); }
  void set_game_list_visible(bool visible) override {
    note(), window_.set_game_list_visible(visible);
  }
  void set_game_list_multi_select(bool multi) override {
    note(), window_.set_game_list_multi_select(multi);
  }
  void add_game_list_item(std::u16string_view text) override {
    note(), window_.add_game_list_item(text);
  }
  void add_game_list_items(std::vector<std::u16string> texts) override {
    note(), window_.add_game_list_items(std::move(texts));
  }
  int chosen_game_index() const override { return window_.chosen_game_index(); }
  void set_ok_button_visible(bool visible) override {
    note(), window_.set_ok_button_visible(visible);
    noted_end();  // the last call of the game-list answer
  }
  void set_close_button_text(std::u16string_view text) override {
    note(), window_.set_close_button_text(text);
  }
  void terminate_application() override { note(), window_.terminate_application(); }

  void reset() { first_call_.reset(), last_call_end_.reset(); }
  // From the first call to the end of the last one.
  std::optional<std::chrono::steady_clock::duration> span() const {
    if (!first_call_ || !last_call_end_) return std::nullopt;
    return *last_call_end_ - *first_call_;
  }

 private:
  // Called before each call is passed on; the comma operator in the
  // callers runs it first.
  int note() {
    if (!first_call_) first_call_ = std::chrono::steady_clock::now();
    return 0;
  }
  void noted_end() { last_call_end_ = std::chrono::steady_clock::now(); }

  updater::SessionView& window_;
  std::optional<std::chrono::steady_clock::time_point> first_call_;
  std::optional<std::chrono::steady_clock::time_point> last_call_end_;
};

std::string game_list_answer(long games) {
  std::string body;
  for (long i = 0; i < games; ++i) {
    if (i > 0) body += '|';
    body.append("g").append(std::to_string(i)).append(",Game number ");
    body.append(std::to_string(i)).append(" Deluxe");
  }
  return body;
}

void BM_GameListDrawn(benchmark::State& state) {
  const updater::testing::TempDir dir;
  const updater::testing::CurrentDir cwd(dir.path());
  const std::string body = game_list_answer(state.range(0));
  ScriptServer server;
  for (auto _ : state) {
    updater::SessionValues values;
    updater::testing::RecordingBrowser browser;
    updater::UpdateSteps* steps = nullptr;
    std::unique_ptr<TimingView> timing;
    auto hosted = std::make_unique<updater::testing::HostedWindow<updater::MainWindow>>(
        values,
        [&](updater::SessionValues& session, updater::SessionView& view,
            updater::HttpClient& client) {
          timing = std::make_unique<TimingView>(view);
          auto made = std::make_unique<updater::UpdateSteps>(session, *timing, client, browser,
                                                             u"127.0.0.1:1",
                                                             updater::HttpTimeouts{5000ms, 5000ms});
          steps = made.get();
          return made;
        },
        std::chrono::hours(1));
    updater::MainWindow* window = &hosted->window;
    window->show();
    QApplication::processEvents();
    values.base_url = updater::from_utf8(server.url(""));
    values.session_id.assign(1, u'S');
    server.reply(updater::testing::http_head_response(200, body));
    server.reply(updater::testing::http_response(200, body));
    timing->reset();

    steps->query_game_list();
    const auto draw_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(window->grab());
    const auto drawn = std::chrono::steady_clock::now();
    const auto answer_step = timing->span();
    if (!answer_step) state.SkipWithError("the query never filled the list");
    state.SetIterationTime(
        std::chrono::duration<double>(answer_step.value_or(std::chrono::steady_clock::duration{}) +
                                      (drawn - draw_start))
            .count());

    const auto* list = window->findChild<QListWidget*>(QStringLiteral("game_list"));
    if (list == nullptr || list->count() != state.range(0)) state.SkipWithError("list not filled");
    hosted.reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const long games = updater::bench::take_flag(argc, argv, "games", 100000);
  QApplication app(argc, argv);
  benchmark::RegisterBenchmark("BM_GameListDrawn", BM_GameListDrawn)
      ->Arg(games)
      ->Iterations(3)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return updater::bench::run_with_ratios(argc, argv);
}
