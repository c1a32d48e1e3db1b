#include "ui/main_window.h"

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "session/messages.h"

namespace updater {
namespace {

using namespace std::chrono_literals;

// Long enough that Timer1 never ticks by itself; the test ticks by hand.
constexpr std::chrono::milliseconds kNoTicks = 1h;
constexpr int kLoopHung = 99;

std::u16string text_of(Message message) { return message_text(message, u"ja"); }
QString qtext(Message message) { return QString::fromStdU16String(text_of(message)); }

// The session's steps without a server: the login answers are scripted, the
// game-list query fills the list as the real one does, and each step counts
// its calls.
struct FakeSteps : SessionSteps {
  FakeSteps(SessionValues& session_values, SessionView& session_view)
      : values(session_values), view(session_view) {}

  void configure_http_client() override { ++configure_calls; }
  std::u16string get_url_ssl() override {
    ++url_ssl_calls;
    if (url_ssl_error) url_ssl_error();
    return url_ssl_answer;
  }
  std::u16string get_sid() override {
    ++sid_calls;
    return u"S1";
  }
  std::u16string get_select_games() override {
    ++select_calls;
    values.GameIds = ids;
    view.SetGameListMultiSelect(false);
    for (const std::u16string& name : names) view.AddGameListItem(name);
    view.SetGameListVisible(true);
    view.SetOkButtonVisible(true);
    return u"ok";
  }
  void Enable_Check() override {
    ++check_calls;
    view.SetStatusText(message_text(Message::MsgLatest, values.LanguageCode));
  }

  int calls() const { return url_ssl_calls + sid_calls + select_calls + check_calls; }

  SessionValues& values;
  SessionView& view;
  std::u16string url_ssl_answer = u"https://127.0.0.1:8443";
  std::function<void()> url_ssl_error;
  std::vector<std::u16string> ids = {u"g1", u"g2", u"g3"};
  std::vector<std::u16string> names = {u"星の庭", u"Second Game", u"三番目のゲーム"};
  int configure_calls = 0;
  int url_ssl_calls = 0;
  int sid_calls = 0;
  int select_calls = 0;
  int check_calls = 0;
};

struct FakeGuard : InstanceGuard {
  bool free = true;
  int calls = 0;
  bool AcquireInstanceGuard() override {
    ++calls;
    return free;
  }
};

// Watches for the error box from inside its own event loop: records what it
// shows and presses its OK button once `until` holds, or at the deadline, so
// a failing test cannot hang on an open box.
class ErrorBoxWatcher {
 public:
  explicit ErrorBoxWatcher(std::function<bool()> until = [] { return true; },
                           std::chrono::milliseconds deadline = 10s)
      : until_(std::move(until)), deadline_(deadline) {
    clock_.start();
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] { poll(); });
    poll_.start();
  }

  bool seen = false;
  bool closed = false;
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool modal = false;

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    const bool late = clock_.elapsed() > deadline_.count();
    if (box == nullptr) {
      if (late) poll_.stop();
      return;
    }
    if (!seen) {
      seen = true;
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      buttons = box->standardButtons();
      modal = box->isModal();
    }
    if (until_() || late) {
      poll_.stop();
      closed = true;
      QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
  }

  std::function<bool()> until_;
  std::chrono::milliseconds deadline_;
  QElapsedTimer clock_;
  QTimer poll_;
};

// Runs the application's event loop as the program's entry does, with
// `action` as its first event. The loop ends by itself (a quit gives 0), or
// with kConditionMet once `until` holds; a watchdog ends a loop that hangs.
// Modal boxes are opened inside it too: once the application's loop has been
// quit, a nested loop started outside it would return at once.
constexpr int kConditionMet = 98;

int run_event_loop(const std::function<void()>& action, const std::function<bool()>& until = {},
                   std::chrono::milliseconds limit = 10s) {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kLoopHung); });
  watchdog.start(limit);
  QTimer first;
  first.setSingleShot(true);
  if (action) QObject::connect(&first, &QTimer::timeout, action);
  first.start(0);
  QTimer poll;
  if (until) {
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (until()) QCoreApplication::exit(kConditionMet);
    });
    poll.start(5);
  }
  return QApplication::exec();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftovers of an earlier test (a queued quit, a pending tick) go first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  TForm1& open(std::chrono::milliseconds tick_interval = kNoTicks) {
    form = std::make_unique<TForm1>(
        values, guard,
        [this](SessionValues& session, SessionView& view, HttpClient&) {
          auto fake = std::make_unique<FakeSteps>(session, view);
          steps = fake.get();
          return fake;
        },
        tick_interval);
    form->show();
    return *form;
  }

  template <typename Control>
  Control* control(const char* name) const {
    auto* found = form->findChild<Control*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return found;
  }
  QPushButton* Button1() const { return control<QPushButton>("Button1"); }
  QLabel* Label1() const { return control<QLabel>("Label1"); }
  QLabel* Label2() const { return control<QLabel>("Label2"); }
  QListWidget* ListBox1() const { return control<QListWidget>("ListBox1"); }
  QPushButton* Button2() const { return control<QPushButton>("Button2"); }
  QTimer* Timer1() const { return control<QTimer>("Timer1"); }

  void click_item(int row) const {
    QListWidget* list = ListBox1();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row)).center());
  }

  SessionValues values;
  FakeGuard guard;
  FakeSteps* steps = nullptr;
  std::unique_ptr<TForm1> form;
};

TEST_F(WindowTest, LayoutAndStateAtStart) {
  TForm1& window = open(kTickInterval);

  EXPECT_EQ(window.objectName(), "Form1");
  EXPECT_EQ(window.windowTitle(), "Brindlow Update");
  EXPECT_EQ(window.size(), QSize(600, 304));
  EXPECT_EQ(window.minimumSize(), QSize(600, 304));
  EXPECT_EQ(window.maximumSize(), QSize(600, 304));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  for (Qt::WindowType absent : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint}) {
    EXPECT_FALSE(flags.testFlag(absent)) << absent;
  }

  struct Expected {
    const char* name;
    QRect geometry;
    int pixel_size;  // 0: the style's default size
    bool visible;
    QString text;
  };
  const Expected controls[] = {
      {"Button1", {496, 248, 96, 41}, 20, true, qtext(Message::CaptionClose)},
      {"Label1", {8, 8, 569, 161}, 18, true, qtext(Message::MsgAccessing)},
      {"Label2", {24, 144, 305, 23}, 16, true, QString()},
      {"ListBox1", {24, 40, 465, 177}, 0, false, QString()},
      {"Button2", {216, 232, 97, 41}, 20, false, QStringLiteral("OK")},
  };
  for (const Expected& expected : controls) {
    SCOPED_TRACE(expected.name);
    auto* widget = control<QWidget>(expected.name);
    EXPECT_EQ(widget->geometry(), expected.geometry);
    if (expected.pixel_size != 0) {
      EXPECT_EQ(widget->font().pixelSize(), expected.pixel_size);
    } else {
      EXPECT_FALSE(widget->testAttribute(Qt::WA_SetFont));
    }
    EXPECT_EQ(widget->isVisible(), expected.visible);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), expected.text);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), expected.text);
    }
  }
  EXPECT_EQ(ListBox1()->count(), 0);

  EXPECT_TRUE(Label1()->wordWrap());
  EXPECT_EQ(Label1()->alignment(), Qt::AlignLeading | Qt::AlignTop);
  EXPECT_EQ(Label1()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(Label2()->testAttribute(Qt::WA_TransparentForMouseEvents));

  // Tab order: the close button, the list, OK; the labels take no focus.
  EXPECT_EQ(Label1()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(Label2()->focusPolicy(), Qt::NoFocus);
  std::vector<QString> tab_chain;
  for (QWidget* w = Button1()->nextInFocusChain(); w != Button1(); w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) tab_chain.push_back(w->objectName());
  }
  EXPECT_EQ(tab_chain, (std::vector<QString>{"ListBox1", "Button2"}));

  // Armed before the start sequence, one second apart; nothing asked yet.
  EXPECT_TRUE(Timer1()->isActive());
  EXPECT_EQ(Timer1()->interval(), 1000);
  EXPECT_EQ(guard.calls, 1);
  EXPECT_EQ(steps->configure_calls, 1);
  EXPECT_EQ(steps->calls(), 0);
  EXPECT_EQ(values.LanguageCode, u"ja");
}

TEST_F(WindowTest, LaterControlsAreDrawnAboveEarlierOnes) {
  TForm1& window = open();
  std::vector<QString> stacking;  // bottom first
  for (QObject* child : window.children()) {
    if (child->isWidgetType()) stacking.push_back(child->objectName());
  }
  EXPECT_EQ(stacking, (std::vector<QString>{"Button1", "Label1", "Label2", "ListBox1", "Button2"}));

  window.Timer1Timer();
  ASSERT_TRUE(ListBox1()->isVisible());
  const auto topmost_is_list = [&](QPoint at) {
    QWidget* hit = window.childAt(at);
    return hit == ListBox1() || ListBox1()->isAncestorOf(hit);
  };
  EXPECT_TRUE(topmost_is_list({100, 100}));  // Label1 under the list
  EXPECT_TRUE(topmost_is_list({300, 160}));  // Label2 under the list
  EXPECT_EQ(window.childAt({540, 20}), Label1());
}

TEST_F(WindowTest, OkWithNothingChosenChangesNothing) {
  TForm1& window = open();
  window.Timer1Timer();
  ASSERT_TRUE(Button2()->isVisible());
  // Taking the focus makes an item current without choosing it.
  window.activateWindow();
  ListBox1()->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();

  QTest::mouseClick(Button2(), Qt::LeftButton);

  EXPECT_EQ(window.GetGameListItemIndex(), -1);
  EXPECT_FALSE(values.Button2Pushed);
  EXPECT_TRUE(values.SelectedGame.empty());
  EXPECT_TRUE(ListBox1()->isVisible());
  EXPECT_TRUE(Button2()->isVisible());
  EXPECT_EQ(Label1()->text(), qtext(Message::MsgSelectGame));
}

TEST_F(WindowTest, OkWithTheThirdItemConfirmsItsGame) {
  TForm1& window = open();
  window.Timer1Timer();
  ASSERT_EQ(ListBox1()->count(), 3);
  EXPECT_EQ(ListBox1()->item(2)->text(), QString::fromStdU16String(steps->names[2]));
  EXPECT_TRUE(ListBox1()->selectedItems().isEmpty());

  click_item(2);
  EXPECT_EQ(window.GetGameListItemIndex(), 2);
  QTest::mouseClick(Button2(), Qt::LeftButton);

  EXPECT_EQ(values.SelectedGame, u"g3");
  EXPECT_TRUE(values.Button2Pushed);
  EXPECT_FALSE(ListBox1()->isVisible());
  EXPECT_FALSE(Button2()->isVisible());
  EXPECT_EQ(Label1()->text(), qtext(Message::MsgSelectGame));

  window.Timer1Timer();
  EXPECT_EQ(Label1()->text(), qtext(Message::MsgChecking));
  window.Timer1Timer();
  EXPECT_EQ(steps->check_calls, 1);
  EXPECT_EQ(Label1()->text(), qtext(Message::MsgLatest));
}

TEST_F(WindowTest, OnlyOneGameCanBeChosenAtATime) {
  TForm1& window = open();
  window.Timer1Timer();
  QListWidget* list = ListBox1();
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

  struct Step {
    int row;
    Qt::KeyboardModifiers modifiers;
  };
  for (Step step : {Step{0, Qt::NoModifier}, Step{1, Qt::ControlModifier}, Step{2, Qt::ShiftModifier}}) {
    SCOPED_TRACE(step.row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, step.modifiers,
                      list->visualItemRect(list->item(step.row)).center());
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(window.GetGameListItemIndex(), step.row);
  }
  QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(window.GetGameListItemIndex(), 1);
}

TEST_F(WindowTest, FourLineStatusShowsWhollyInsideLabel1) {
  TForm1& window = open();
  QLabel* label = Label1();
  const auto height_of = [&](const std::u16string& text) {
    window.SetStatusText(text);
    return label->heightForWidth(label->width());
  };

  for (const char16_t* language : {u"ja", u"en"}) {
    for (Message message : {Message::MsgAccessing, Message::MsgAccessFailed, Message::MsgSelectGame,
                            Message::MsgChecking, Message::MsgNoUpdate, Message::MsgMissingFiles,
                            Message::MsgLatest, Message::MsgDownload}) {
      const std::u16string text = message_text(message, language);
      SCOPED_TRACE(QString::fromStdU16String(text).toStdString());
      EXPECT_LE(height_of(text), label->height());
      EXPECT_EQ(window.GetStatusText(), text);
    }
  }

  // CR LF starts exactly one new line: the four-line text is as high as the
  // same lines joined by LF alone, and higher than its first three lines.
  const std::u16string four = text_of(Message::MsgDownload);
  std::u16string lf_only;
  for (char16_t c : four) {
    if (c != u'\r') lf_only += c;
  }
  const std::u16string three = four.substr(0, four.rfind(u"\r\n"));
  EXPECT_EQ(height_of(four), height_of(lf_only));
  EXPECT_GT(height_of(four), height_of(three));
  const int line = QFontMetrics(label->font()).lineSpacing();
  EXPECT_GE(height_of(four), 4 * line - 4);
  EXPECT_LT(height_of(four), 5 * line);
}

struct ErrorCase {
  const char* what;
  std::function<void()> raise;
  QString shown;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

class ErrorReportTest : public WindowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReportTest, BoxShowsTheErrorAndTicksGoOnUnderIt) {
  TForm1& window = open(20ms);
  steps->url_ssl_error = GetParam().raise;
  QSignalSpy ticks(Timer1(), &QTimer::timeout);
  int ticks_when_shown = -1;
  // Closes the box once three more ticks have arrived under it.
  ErrorBoxWatcher watcher([&] {
    if (ticks_when_shown < 0) ticks_when_shown = static_cast<int>(ticks.count());
    return ticks.count() >= ticks_when_shown + 3;
  });

  // Ends a little after the box was closed, with a few more ticks.
  int ticks_when_closed = -1;
  const int status = run_event_loop(nullptr, [&] {
    if (!watcher.closed) return false;
    if (ticks_when_closed < 0) ticks_when_closed = static_cast<int>(ticks.count());
    return ticks.count() >= ticks_when_closed + 3;
  });
  ASSERT_EQ(status, kConditionMet);
  ASSERT_TRUE(watcher.seen);
  EXPECT_EQ(watcher.text, GetParam().shown);
  EXPECT_EQ(watcher.icon, QMessageBox::Critical);
  EXPECT_EQ(watcher.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(watcher.modal);
  EXPECT_GE(ticks.count(), ticks_when_shown + 3);

  // What the tick did before the error stays; later ticks change nothing.
  EXPECT_EQ(steps->url_ssl_calls, 1);
  EXPECT_EQ(steps->sid_calls, 0);
  EXPECT_EQ(values.TickState, 3);
  EXPECT_FALSE(values.LoginDone);
  EXPECT_EQ(Label1()->text(), qtext(Message::MsgAccessing));
  EXPECT_FALSE(ListBox1()->isVisible());
  EXPECT_FALSE(Button2()->isVisible());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(Timer1()->isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorReportTest,
    ::testing::Values(
        ErrorCase{"RuntimeError",
                  [] { throw std::runtime_error("connection to 127.0.0.1:9 refused"); },
                  QStringLiteral("connection to 127.0.0.1:9 refused")},
        ErrorCase{"Utf8Message",
                  [] { throw std::runtime_error("cannot write sslurl.txt: \u30c7\u30a3\u30b9\u30af"); },
                  QString::fromUtf16(u"cannot write sslurl.txt: ディスク")},
        ErrorCase{"NotAStdException", [] { throw 42; },
                  QStringLiteral("An unexpected error occurred.")}),
    [](const auto& test) { return std::string(test.param.what); });

enum class Phase { Created, WaitingForGame, GameConfirmed, Finished, LoginFailed, AfterErrorBox };
enum class Close { Button1, Window };

struct CloseCase {
  const char* what;
  Phase phase;
  Close how;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

class CloseTest : public WindowTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  void reach(Phase phase) {
    TForm1& window = *form;
    switch (phase) {
      case Phase::Created:
        return;
      case Phase::WaitingForGame:
        window.Timer1Timer();
        ASSERT_TRUE(ListBox1()->isVisible());
        return;
      case Phase::GameConfirmed:
      case Phase::Finished:
        window.Timer1Timer();
        click_item(0);
        QTest::mouseClick(Button2(), Qt::LeftButton);
        ASSERT_TRUE(values.Button2Pushed);
        if (phase == Phase::Finished) {
          window.Timer1Timer();
          window.Timer1Timer();
          ASSERT_EQ(steps->check_calls, 1);
        }
        return;
      case Phase::LoginFailed:
        steps->url_ssl_answer = u"False";
        window.Timer1Timer();
        ASSERT_EQ(Label1()->text(), qtext(Message::MsgAccessFailed));
        return;
      case Phase::AfterErrorBox: {
        steps->url_ssl_error = [] { throw std::runtime_error("read timed out"); };
        ErrorBoxWatcher watcher;
        ASSERT_EQ(run_event_loop([&] { window.Timer1Timer(); }, [&] { return watcher.closed; }),
                  kConditionMet);
        ASSERT_TRUE(watcher.seen);
        return;
      }
    }
  }
};

TEST_P(CloseTest, EndsTheEventLoopWithStatusZero) {
  TForm1& window = open();
  reach(GetParam().phase);
  const int calls_before = steps->calls();
  bool timer_stopped_at_once = false;

  const int status = run_event_loop([&] {
    if (GetParam().how == Close::Button1) {
      QTest::mouseClick(Button1(), Qt::LeftButton);
    } else {
      window.close();
    }
    timer_stopped_at_once = !Timer1()->isActive();
  });

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(timer_stopped_at_once);
  EXPECT_EQ(steps->calls(), calls_before);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CloseTest,
    ::testing::Values(CloseCase{"Created", Phase::Created, Close::Button1},
                      CloseCase{"WaitingForGame", Phase::WaitingForGame, Close::Button1},
                      CloseCase{"GameConfirmed", Phase::GameConfirmed, Close::Button1},
                      CloseCase{"Finished", Phase::Finished, Close::Button1},
                      CloseCase{"LoginFailed", Phase::LoginFailed, Close::Button1},
                      CloseCase{"AfterErrorBox", Phase::AfterErrorBox, Close::Button1},
                      CloseCase{"WindowClosedWhileListShown", Phase::WaitingForGame, Close::Window}),
    [](const auto& test) { return std::string(test.param.what); });

TEST_F(WindowTest, RefusedStartEndsAfterTheFirstEventWithoutAsking) {
  guard.free = false;
  QElapsedTimer clock;
  clock.start();
  TForm1& window = open(kTickInterval);

  EXPECT_FALSE(Timer1()->isActive());
  EXPECT_TRUE(Label1()->text().isEmpty());
  EXPECT_EQ(Button1()->text(), qtext(Message::CaptionClose));

  // The loop's first event is the quit queued by the start sequence.
  const int status = run_event_loop(nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(steps->calls(), 0);
  EXPECT_EQ(values.TickState, 0);
  (void)window;
}

TEST_F(WindowTest, Label2StaysEmptyAndTakesNoClicks) {
  TForm1& window = open();
  const QString status = Label1()->text();
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, Label2()->geometry().center());
  window.Label2Click();
  EXPECT_EQ(Label1()->text(), status);
  EXPECT_EQ(steps->calls(), 0);

  window.Timer1Timer();
  EXPECT_TRUE(Label2()->text().isEmpty());
}

}  // namespace
}  // namespace updater
