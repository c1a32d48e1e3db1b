// The real window over the real session steps against loopback servers that
// stall, trickle or answer slowly: the window repaints and takes the close
// button while a query waits, and a slow server still gets the same requests
// and leads to the same texts and outcome as a fast one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/http/http_client.h"
#include "protocol/server/session_values.h"
#include "session/messages.h"
#include "session/session_state.h"
#include "session/update_steps.h"
#include "tests/support/script_server.h"
#include "tests/support/session_fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"
#include "tests/support/window_fakes.h"
#include "tests/ui/event_loop.h"
#include "ui/main_window.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::CurrentDir;
using testing::ErrorBoxWatcher;
using testing::Exchange;
using testing::kConditionMet;
using testing::RecordingBrowser;
using testing::Reply;
using testing::response_of;
using testing::run_event_loop;
using testing::ScriptServer;
using testing::TempDir;
using testing::u16;
using testing::whole_run;

// Long enough that the tick timer never ticks by itself; the test ticks.
constexpr std::chrono::milliseconds kNoTicks = 1h;
// Far longer than any test waits: only a request given up ends it early.
constexpr std::chrono::milliseconds kForever = 30s;

QString qtext(Message message) { return QString::fromStdU16String(message_text(message, u"ja")); }

bool busy_cursor_shown() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::BusyCursor;
}

// How the server sends each answer.
enum class Pace { kFast, kSlow, kTrickle };

Reply paced(const Exchange& exchange, Pace pace) {
  const std::string bytes = response_of(exchange);
  switch (pace) {
    case Pace::kFast:
      return Reply(bytes);
    case Pace::kSlow:
      return Reply().stall_for(120ms, bytes);
    case Pace::kTrickle: {
      // The status line at once, then the rest in pieces.
      const std::size_t line_end = bytes.find("\r\n") + 2;
      Reply reply(bytes.substr(0, line_end));
      for (std::size_t at = line_end; at < bytes.size(); at += 16) {
        reply.pauses.push_back(Reply::Pause{25ms, bytes.substr(at, 16)});
      }
      return reply;
    }
  }
  return Reply(bytes);
}

// The window with the session steps the program uses, in a fresh game folder
// that holds the older release of the run's game, against its own server.
struct Rig {
  Rig() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    game.write_file("old.dat", "1");
  }

  MainWindow& open(std::chrono::milliseconds tick_interval = kNoTicks) {
    const std::u16string bootstrap = u16("127.0.0.1:" + std::to_string(server.port()));
    hosted = std::make_unique<testing::HostedWindow<MainWindow>>(
        values,
        [this, bootstrap](SessionValues& session, SessionView& view, HttpClient& client) {
          return std::make_unique<UpdateSteps>(session, view, client, browser, bootstrap,
                                               HttpTimeouts{5000ms, 5000ms});
        },
        tick_interval);
    window = &hosted->window;
    window->show();
    return *window;
  }

  template <typename Control>
  Control* control(const char* name) const {
    return window->findChild<Control*>(QString::fromLatin1(name));
  }
  QPushButton* close_button() const { return control<QPushButton>("close_button"); }
  QLabel* status_label() const { return control<QLabel>("status_label"); }
  QLabel* empty_label() const { return control<QLabel>("empty_label"); }
  QListWidget* game_list() const { return control<QListWidget>("game_list"); }
  QPushButton* ok_button() const { return control<QPushButton>("ok_button"); }
  QTimer* tick_timer() const { return control<QTimer>("tick_timer"); }

  std::vector<Exchange> exchanges() const { return whole_run(server.url("/base")); }

  // Scripts requests [0, stall_at) as they come, then one that is never
  // answered.
  void script_up_to(std::size_t stall_at) { testing::script_up_to(server, stall_at, kForever); }

  // Chooses the first game and presses OK, as the player does.
  void choose_first_game() const {
    QListWidget* list = game_list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(ok_button(), Qt::LeftButton);
  }

  // True while request `index` has arrived and the window waits for its
  // answer.
  bool waiting_on(std::size_t index) const {
    return server.requests().size() == index + 1 && busy_cursor_shown();
  }

  bool scratch_files_left() const { return testing::scratch_files_left(game.path()); }

  TempDir game;
  CurrentDir in_game{game.path()};
  ScriptServer server;
  SessionValues values;
  RecordingBrowser browser;
  std::unique_ptr<testing::HostedWindow<MainWindow>> hosted;
  MainWindow* window = nullptr;
};

// Counts the paint events that a widget receives.
class PaintCounter : public QObject {
 public:
  using QObject::QObject;
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(ResponsiveWindowTest, WhileTheServerStallsTheWindowRepaintsAndShowsTheBusyPointer) {
  Rig rig;
  rig.script_up_to(0);
  MainWindow& window = rig.open();
  QLabel* marked = rig.empty_label();
  PaintCounter counter;
  marked->installEventFilter(&counter);

  // Once the bootstrap waits: colour the always-empty label, then read the
  // window back from the screen after it had the time to repaint.
  enum class Step { kWaitForQuery, kRepainting, kDone } step = Step::kWaitForQuery;
  int paints_before = 0;
  QElapsedTimer since_marked;
  QRgb pixel = 0;
  QString status_while_waiting;
  const int result =
      run_event_loop([&] { window.tick(); },
                     [&] {
                       if (step == Step::kWaitForQuery && rig.waiting_on(0)) {
                         status_while_waiting = rig.status_label()->text();
                         paints_before = counter.paints;
                         marked->setAutoFillBackground(true);
                         QPalette palette = marked->palette();
                         palette.setColor(QPalette::Window, Qt::magenta);
                         marked->setPalette(palette);
                         since_marked.start();
                         step = Step::kRepainting;
                       } else if (step == Step::kRepainting && since_marked.elapsed() > 300) {
                         const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
                         pixel = shown.pixel(marked->geometry().center());
                         step = Step::kDone;
                         QTest::mouseClick(rig.close_button(), Qt::LeftButton);
                       }
                       return false;
                     });

  EXPECT_EQ(result, 0) << "the close button did not end the loop";
  ASSERT_EQ(step, Step::kDone);
  EXPECT_GT(counter.paints, paints_before) << "no repaint while the query waited";
  EXPECT_EQ(QColor(pixel), QColor(Qt::magenta)) << "the screen kept the old picture";
  EXPECT_EQ(status_while_waiting, qtext(Message::kAccessing));
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the pointer stayed busy";
}

enum class Close { kCloseButton, kEscape, kWindowManager };

struct CloseCase {
  const char* what;
  std::size_t stall_at;  // index of the request that is never answered
  Close how;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

void press_close(Rig& rig, Close how) {
  switch (how) {
    case Close::kCloseButton:
      QTest::mouseClick(rig.close_button(), Qt::LeftButton);
      break;
    case Close::kEscape:
      QTest::keyClick(rig.window, Qt::Key_Escape);
      break;
    case Close::kWindowManager:
      rig.window->close();
      break;
  }
}

// Counts the message boxes that open anywhere in the application, also one
// that closes again at once because the event loop is ending.
class BoxCounter : public QObject {
 public:
  BoxCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~BoxCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched) != nullptr) ++shown;
    return false;
  }
};

class CloseDuringQueryTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringQueryTest, EndsAtOnceWithStatusZeroNoBoxAndNothingLeft) {
  const std::size_t stall_at = GetParam().stall_at;
  Rig rig;
  rig.script_up_to(stall_at);
  MainWindow& window = rig.open();
  if (stall_at >= 6) {
    // The check: log in, choose, and let the next tick show "checking".
    window.tick();
    ASSERT_TRUE(rig.game_list()->isVisible());
    rig.choose_first_game();
    window.tick();
    ASSERT_EQ(rig.status_label()->text(), qtext(Message::kChecking));
  }
  const QString status_before = rig.status_label()->text();

  BoxCounter boxes;
  QElapsedTimer since_press;
  bool pressed = false;
  const int result = run_event_loop([&] { window.tick(); },
                                    [&] {
                                      if (!pressed && rig.waiting_on(stall_at)) {
                                        pressed = true;
                                        since_press.start();
                                        press_close(rig, GetParam().how);
                                      }
                                      return false;
                                    });
  const qint64 took = since_press.elapsed();

  ASSERT_TRUE(pressed) << "request " << stall_at << " never waited";
  EXPECT_EQ(result, 0);
  // At once, not after the 5 s read limit: nothing waits for the server.
  EXPECT_LT(took, 2000);
  const auto requests = rig.server.requests();
  EXPECT_EQ(requests.size(), stall_at + 1) << "a request went out after the close";
  EXPECT_TRUE(rig.server.wait_closed(requests.back().connection, 1000ms));
  EXPECT_FALSE(rig.scratch_files_left());
  EXPECT_TRUE(rig.browser.urls.empty());
  EXPECT_EQ(rig.status_label()->text(), status_before);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // Nothing opened or was queued for the error box either.
  ErrorBoxWatcher watcher;
  QElapsedTimer settle;
  settle.start();
  run_event_loop(nullptr, [&] { return settle.elapsed() > 200; });
  EXPECT_FALSE(watcher.seen) << watcher.text.toStdString();
  EXPECT_EQ(boxes.shown, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, CloseDuringQueryTest,
                         ::testing::Values(CloseCase{"BaseUrlProbe", 0, Close::kCloseButton},
                                           CloseCase{"BaseUrlDownload", 1, Close::kCloseButton},
                                           CloseCase{"SessionIdProbe", 2, Close::kCloseButton},
                                           CloseCase{"SessionIdDownload", 3, Close::kEscape},
                                           CloseCase{"GameListProbe", 4, Close::kCloseButton},
                                           CloseCase{"GameListDownload", 5, Close::kWindowManager},
                                           CloseCase{"CheckProbe", 6, Close::kCloseButton},
                                           CloseCase{"CheckDownload", 7, Close::kCloseButton},
                                           CloseCase{"CheckByEscape", 7, Close::kEscape},
                                           CloseCase{"CheckByWindowManager", 6,
                                                     Close::kWindowManager}),
                         [](const auto& test) { return std::string(test.param.what); });

// What a whole run looked like from outside.
struct RunRecord {
  std::vector<std::string> requests;  // request lines and headers, Host aside
  std::vector<QString> statuses;      // each status text, in the order shown
  std::size_t pages = 0;              // handed to the browser
  int waits_seen = 0;                 // polls that found a query waiting
  int controls_shown_while_waiting = 0;
  int ticks_while_waiting = 0;
  TickState tick_state = TickState::kCreated;
};

// The whole run on the one-second timer's schedule (shortened), the player
// choosing the first game as soon as the list shows.
RunRecord run_whole(Pace pace) {
  Rig rig;
  for (const Exchange& exchange : rig.exchanges()) rig.server.reply(paced(exchange, pace));
  rig.open(40ms);
  RunRecord record;
  record.statuses.push_back(rig.status_label()->text());
  // A tick that Qt delivered while another runs would show up here with the
  // pointer still busy; the window's own handler has run first.
  QObject::connect(rig.tick_timer(), &QTimer::timeout, [&] {
    if (busy_cursor_shown()) ++record.ticks_while_waiting;
  });
  const auto observe = [&] {
    const QString status = rig.status_label()->text();
    if (record.statuses.empty() || record.statuses.back() != status) {
      record.statuses.push_back(status);
    }
    if (busy_cursor_shown()) {
      ++record.waits_seen;
      if (rig.game_list()->isVisible() || rig.ok_button()->isVisible()) {
        ++record.controls_shown_while_waiting;
      }
    }
    if (rig.ok_button()->isVisible() && !rig.hosted->host.state().game_confirmed) {
      rig.choose_first_game();
    }
    return !rig.browser.urls.empty();
  };
  EXPECT_EQ(run_event_loop(nullptr, observe, 20s), kConditionMet);
  for (const auto& request : rig.server.requests()) {
    std::string line = request.method() + " " + request.target();
    for (const std::string& header : request.header_lines()) {
      if (header.rfind("Host:", 0) != 0) line += " | " + header;
    }
    record.requests.push_back(line);
  }
  record.pages = rig.browser.urls.size();
  record.tick_state = rig.hosted->host.state().tick_state;
  return record;
}

TEST(PaceTest, ASlowOrTricklingServerGetsTheSameRequestsAndGivesTheSameRun) {
  const RunRecord fast = run_whole(Pace::kFast);
  ASSERT_EQ(fast.requests.size(), 8u);
  EXPECT_EQ(fast.statuses,
            (std::vector<QString>{qtext(Message::kAccessing), qtext(Message::kSelectGame),
                                  qtext(Message::kChecking), qtext(Message::kUpdateAvailable)}));
  EXPECT_EQ(fast.pages, 1u);

  for (Pace pace : {Pace::kSlow, Pace::kTrickle}) {
    SCOPED_TRACE(pace == Pace::kSlow ? "slow" : "trickle");
    const RunRecord slow = run_whole(pace);
    EXPECT_EQ(slow.requests, fast.requests);
    EXPECT_EQ(slow.statuses, fast.statuses);
    EXPECT_EQ(slow.pages, 1u);
    EXPECT_GT(slow.waits_seen, 0) << "no query was ever seen waiting";
    EXPECT_EQ(slow.controls_shown_while_waiting, 0) << "a query ran with the list or OK shown";
    EXPECT_EQ(slow.ticks_while_waiting, 0) << "a tick ran while a query waited";
    EXPECT_EQ(slow.tick_state, TickState::kCheckStarted);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  }
}

}  // namespace
}  // namespace updater
