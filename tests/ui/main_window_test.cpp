/*
 * Google tests for MainWindow, hosted with a FakeSteps object whose answers and call counters the
 * tests set and read. WindowTest::open builds a fresh host with a tick interval of an hour by
 * default, so the session only moves when a test calls tick(). Controls are looked up by object
 * name and checked for geometry, stacking, selection, focus order, painting and status text. Cases
 * that need a modal error box or the application to end run inside run_event_loop, and
 * ErrorBoxWatcher answers the box. Ticks follow a fixed order: one tick shows the game list, OK
 * confirms a game, the next tick shows the checking message, and the tick after that runs the
 * check and shows its outcome.
 */
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QRect>
#include <QSignalSpy>
#include <QSize>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "session/messages.h"
#include "session/session_host.h"
#include "tests/support/close_cases.h"
#include "tests/support/refused_copy.h"
#include "tests/support/window_fakes.h"
#include "tests/ui/event_loop.h"
#include "ui/window_layout.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testing::Close;
using testing::CloseCase;
using testing::ErrorBoxWatcher;
using testing::FakeSteps;
using testing::kConditionMet;
using testing::Phase;
using testing::run_event_loop;

// Long enough that tick_timer_ never ticks by itself; the test ticks by hand.
constexpr std::chrono::milliseconds kNoTicks = 1h;

// Messages are taken in Japanese, the language the window settles on in LayoutAndStateAtStart, so
// expected strings match what the labels show.
std::u16string text_of(Message message) { return message_text(message, u"ja"); }
QString qtext(Message message) { return QString::fromStdU16String(text_of(message)); }

// Counts the paint events of the object it watches.
struct PaintCounter : QObject {
  // Returning false lets every event, the paints included, go on to the watched window; the filter
  // only counts.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
  int count = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leftovers of an earlier test (a queued quit, a pending tick) go first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }

  // Assigning a new host destroys any window from an earlier call, so a test may call open more
  // than once. fake_steps_factory is handed `steps`, and the tests then reach the FakeSteps that
  // the window uses through it.
  MainWindow& open(std::chrono::milliseconds tick_interval = kNoTicks) {
    hosted = std::make_unique<testing::HostedWindow<MainWindow>>(
        values, testing::fake_steps_factory(steps), tick_interval);
    form = &hosted->window;
    form->show();
    return *form;
  }
  // The host's SessionState is the record that ticks and the OK button change; tests read login,
  // tick and confirmation flags from it.
  const SessionState& session_state() const { return hosted->host.state(); }

  template <typename Control>
  Control* control(const char* name) const {
    // Throwing instead of returning null makes a renamed or missing control fail the test with its
    // name, instead of crashing on a null pointer.
    auto* found = form->findChild<Control*>(QString::fromLatin1(name));
    if (found == nullptr) throw std::runtime_error(std::string("no control ") + name);
    return found;
  }
  QPushButton* close_button() const { return control<QPushButton>("close_button"); }
  QLabel* status_label() const { return control<QLabel>("status_label"); }
  QLabel* empty_label() const { return control<QLabel>("empty_label"); }
  QListWidget* game_list() const { return control<QListWidget>("game_list"); }
  QPushButton* ok_button() const { return control<QPushButton>("ok_button"); }
  QTimer* tick_timer() const { return control<QTimer>("tick_timer"); }

  void click_item(int row) const {
    // The click lands at the centre of the item's visual rectangle on the viewport, so the row
    // must already be scrolled into view.
    QListWidget* list = game_list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualItemRect(list->item(row)).center());
  }

  // Through the window system, as a real double click arrives: press,
  // release, press (which the application turns into a double click), release.
  void double_click_item(int row) const {
    QListWidget* list = game_list();
    // mouseDClick on the window handle takes window coordinates, so the item's centre is mapped
    // from the viewport up to the form.
    const QPoint at = list->viewport()->mapTo(form, list->visualItemRect(list->item(row)).center());
    QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  }

  // The host writes into this struct: the window sets language_code, and confirming a game sets
  // selected_game.
  SessionValues values;
  FakeSteps* steps = nullptr;
  std::unique_ptr<testing::HostedWindow<MainWindow>> hosted;
  MainWindow* form = nullptr;
};

TEST_F(WindowTest, LayoutAndStateAtStart) {
  // The real tick interval is used so that the timer's interval of 1000 ms can be checked; the
  // test ends before any tick fires.
  MainWindow& window = open(kTickInterval);

  EXPECT_EQ(window.objectName(), "main_window");
  EXPECT_EQ(window.windowTitle(), "Brindlow Update");
  EXPECT_EQ(window.size(), QSize(600, 304));
  EXPECT_EQ(window.minimumSize(), QSize(600, 304));
  EXPECT_EQ(window.maximumSize(), QSize(600, 304));
  const Qt::WindowFlags flags = window.windowFlags();
  // WindowType_Mask isolates the window type from the hint bits; the type is Dialog, with a title
  // bar and none of the system buttons.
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
    int pixel_size;
    bool visible;
    QString text;
  };
  // Text is compared only for labels and buttons, through the casts below, so the list's empty
  // QString is never checked.
  const Expected controls[] = {
      {"close_button", {496, 248, 96, 41}, 20, true, qtext(Message::kCloseCaption)},
      {"status_label", {8, 8, 569, 161}, 18, true, qtext(Message::kAccessing)},
      {"empty_label", {24, 144, 305, 23}, 16, true, QString()},
      {"game_list", {24, 40, 465, 177}, 16, false, QString()},
      {"ok_button", {216, 232, 97, 41}, 20, false, QStringLiteral("OK")},
  };
  for (const Expected& expected : controls) {
    SCOPED_TRACE(expected.name);
    auto* widget = control<QWidget>(expected.name);
    EXPECT_EQ(widget->geometry(), expected.geometry);
    EXPECT_EQ(widget->font().pixelSize(), expected.pixel_size);
    EXPECT_EQ(widget->isVisible(), expected.visible);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), expected.text);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), expected.text);
    }
  }
  EXPECT_EQ(game_list()->count(), 0);

  EXPECT_TRUE(status_label()->wordWrap());
  EXPECT_EQ(status_label()->alignment(), Qt::AlignLeading | Qt::AlignTop);
  EXPECT_EQ(status_label()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(empty_label()->testAttribute(Qt::WA_TransparentForMouseEvents));

  // Tab order: the close button, the list, OK; the status label takes the
  // focus only when clicked (for selecting its text), the other label never.
  EXPECT_EQ(status_label()->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(status_label()->textInteractionFlags(),
            Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  EXPECT_EQ(empty_label()->focusPolicy(), Qt::NoFocus);
  std::vector<QString> tab_chain;
  // The walk goes once round the focus chain from the close button and keeps the widgets that
  // accept Tab. The click-only status label and the no-focus empty label drop out.
  for (QWidget* w = close_button()->nextInFocusChain(); w != close_button();
       w = w->nextInFocusChain()) {
    if (w->focusPolicy() & Qt::TabFocus) tab_chain.push_back(w->objectName());
  }
  EXPECT_EQ(tab_chain, (std::vector<QString>{"game_list", "ok_button"}));

  // Armed before the start sequence, one second apart; nothing asked yet.
  EXPECT_TRUE(tick_timer()->isActive());
  EXPECT_EQ(tick_timer()->interval(), 1000);
  // Configuration runs once while the window is built, but no session step has been asked for
  // before the first tick.
  EXPECT_EQ(steps->configure_calls, 1);
  EXPECT_EQ(steps->calls(), 0);
  EXPECT_EQ(values.language_code, u"ja");
}

TEST_F(WindowTest, LaterControlsAreDrawnAboveEarlierOnes) {
  MainWindow& window = open();
  std::vector<QString> stacking;  // bottom first
  // For sibling widgets, children() lists them in creation order, which is also paint order, so
  // the last one is drawn on top.
  for (QObject* child : window.children()) {
    if (child->isWidgetType()) stacking.push_back(child->objectName());
  }
  EXPECT_EQ(stacking, (std::vector<QString>{"close_button", "status_label", "empty_label",
                                            "game_list", "ok_button"}));

  // A single tick answers the login and fills the list from FakeSteps, which makes the list
  // visible over both labels.
  window.tick();
  ASSERT_TRUE(game_list()->isVisible());
  const auto topmost_is_list = [&](QPoint at) {
    QWidget* hit = window.childAt(at);
    return hit == game_list() || game_list()->isAncestorOf(hit);
  };
  // (100,100) lies in the status label (x 8 to 577, y 8 to 169) and in the list (x 24 to 489, y 40
  // to 217). (300,160) also lies in the empty label (x 24 to 329, y 144 to 167). (540,20) lies
  // right of the list, so there the status label is topmost.
  EXPECT_TRUE(topmost_is_list({100, 100}));  // status_label_ under the list
  EXPECT_TRUE(topmost_is_list({300, 160}));  // empty_label_ under the list
  EXPECT_EQ(window.childAt({540, 20}), status_label());
}

TEST_F(WindowTest, OkWithNothingChosenChangesNothing) {
  MainWindow& window = open();
  window.tick();
  ASSERT_TRUE(ok_button()->isVisible());
  // Taking the focus makes an item current without choosing it.
  window.activateWindow();
  game_list()->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();

  // chosen_game_index follows the selection, not the current item, so OK still sees no choice and
  // leaves every state as it was.
  QTest::mouseClick(ok_button(), Qt::LeftButton);

  EXPECT_EQ(window.chosen_game_index(), -1);
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(values.selected_game.empty());
  EXPECT_TRUE(game_list()->isVisible());
  EXPECT_TRUE(ok_button()->isVisible());
  EXPECT_EQ(status_label()->text(), qtext(Message::kSelectGame));
}

TEST_F(WindowTest, OkWithTheThirdItemConfirmsItsGame) {
  MainWindow& window = open();
  window.tick();
  ASSERT_EQ(game_list()->count(), 3);
  // FakeSteps supplies the names shown; the third row's game is recorded as u"g3" when confirmed.
  EXPECT_EQ(game_list()->item(2)->text(), QString::fromStdU16String(steps->names[2]));
  EXPECT_TRUE(game_list()->selectedItems().isEmpty());

  click_item(2);
  EXPECT_EQ(window.chosen_game_index(), 2);
  QTest::mouseClick(ok_button(), Qt::LeftButton);

  EXPECT_EQ(values.selected_game, u"g3");
  EXPECT_TRUE(session_state().game_confirmed);
  // Confirming hides the list and OK at once but leaves the prompt in the status; the text only
  // changes on the next tick.
  EXPECT_FALSE(game_list()->isVisible());
  EXPECT_FALSE(ok_button()->isVisible());
  EXPECT_EQ(status_label()->text(), qtext(Message::kSelectGame));

  // The first tick after confirming shows the checking message; the second runs the check once and
  // shows its outcome.
  window.tick();
  EXPECT_EQ(status_label()->text(), qtext(Message::kChecking));
  window.tick();
  EXPECT_EQ(steps->check_calls, 1);
  EXPECT_EQ(status_label()->text(), qtext(Message::kUpToDate));
}

TEST_F(WindowTest, BatchesOfGamesAppendInOrderAndEachCanBeChosen) {
  MainWindow& window = open();
  window.set_game_list_visible(true);
  window.add_game_list_item(u"one");
  window.add_game_list_items({u"two", u"three"});
  // An empty batch adds no rows, so the count is 1 + 2 + 0 + 1000 = 1003 and the last name sits at
  // index 1002.
  window.add_game_list_items({});
  std::vector<std::u16string> many;
  // The names repeat every 26 entries, so the list also holds many duplicate names.
  for (int i = 0; i < 1000; ++i) many.push_back(u"game " + std::u16string(1, u'a' + i % 26));
  many.back() = u"\u6700\u5F8C";  // the last one in another script
  window.add_game_list_items(many);

  QListWidget* list = game_list();
  ASSERT_EQ(list->count(), 1003);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("one"));
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("two"));
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("three"));
  EXPECT_EQ(list->item(1002)->text(), QString::fromStdU16String(many.back()));
  // Rows of the layout's height, also for the name in another script.
  EXPECT_EQ(list->visualItemRect(list->item(0)).height(), layout::kGameListRowHeight);
  EXPECT_EQ(list->visualItemRect(list->item(1002)).height(), layout::kGameListRowHeight);
  // Items of one size still each take clicks at their own place.
  list->scrollToItem(list->item(1002));
  click_item(1002);
  EXPECT_EQ(window.chosen_game_index(), 1002);
  list->scrollToItem(list->item(1));
  click_item(1);
  EXPECT_EQ(window.chosen_game_index(), 1);
}

TEST_F(WindowTest, OnlyOneGameCanBeChosenAtATime) {
  MainWindow& window = open();
  window.tick();
  QListWidget* list = game_list();
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

  struct Step {
    int row;
    Qt::KeyboardModifiers modifiers;
  };
  // Single selection turns Ctrl and Shift clicks into plain choices, so each click leaves exactly
  // one row selected.
  for (Step step :
       {Step{0, Qt::NoModifier}, Step{1, Qt::ControlModifier}, Step{2, Qt::ShiftModifier}}) {
    SCOPED_TRACE(step.row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, step.modifiers,
                      list->visualItemRect(list->item(step.row)).center());
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(window.chosen_game_index(), step.row);
  }
  // Shift+Up moves the single selection from row 2 to row 1 instead of extending it.
  QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(list->selectedItems().size(), 1);
  EXPECT_EQ(window.chosen_game_index(), 1);
}

TEST_F(WindowTest, FourLineStatusShowsWhollyInsideTheStatusLabel) {
  MainWindow& window = open();
  QLabel* label = status_label();
  // heightForWidth at the label's own width gives the height the wrapped text needs; it must not
  // exceed the label's fixed height.
  const auto height_of = [&](const std::u16string& text) {
    window.set_status_text(text);
    return label->heightForWidth(label->width());
  };

  for (const char16_t* language : {u"ja", u"en"}) {
    for (Message message : {Message::kAccessing, Message::kAccessFailed, Message::kSelectGame,
                            Message::kChecking, Message::kNoUpdate, Message::kMissingFiles,
                            Message::kUpToDate, Message::kUpdateAvailable}) {
      const std::u16string text = message_text(message, language);
      SCOPED_TRACE(QString::fromStdU16String(text).toStdString());
      EXPECT_LE(height_of(text), label->height());
      // The text set is returned unchanged, CR LF pairs included.
      EXPECT_EQ(window.status_text(), text);
    }
  }

  // CR LF starts exactly one new line: the four-line text is as high as the
  // same lines joined by LF alone, and higher than its first three lines.
  const std::u16string four = text_of(Message::kUpdateAvailable);
  std::u16string lf_only;
  for (char16_t c : four) {
    if (c != u'\r') lf_only += c;
  }
  // `three` is cut at the last CR LF, which leaves the text without its last line.
  const std::u16string three = four.substr(0, four.rfind(u"\r\n"));
  EXPECT_EQ(height_of(four), height_of(lf_only));
  EXPECT_GT(height_of(four), height_of(three));
  const int line = QFontMetrics(label->font()).lineSpacing();
  // For a line spacing of 20 pixels, the four lines must need from 76 up to 99 pixels: four whole
  // lines, but fewer than five.
  EXPECT_GE(height_of(four), 4 * line - 4);
  EXPECT_LT(height_of(four), 5 * line);
}

// `raise` is installed as the base URL step's error, so the first tick throws it; `shown` is the
// text the box must carry.
struct ErrorCase {
  const char* what;
  std::function<void()> raise;
  QString shown;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }

class ErrorReportTest : public WindowTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorReportTest, BoxShowsTheErrorAndTicksGoOnUnderIt) {
  // Ticks every 20 ms, so several arrive while the box is open and after it is closed.
  MainWindow& window = open(20ms);
  steps->base_url_error = GetParam().raise;
  QSignalSpy ticks(tick_timer(), &QTimer::timeout);
  int ticks_when_shown = -1;
  // Closes the box once three more ticks have arrived under it.
  ErrorBoxWatcher watcher([&] {
    // The first call comes with the box already open, so the count here is the number of ticks at
    // the moment the box appeared.
    if (ticks_when_shown < 0) ticks_when_shown = static_cast<int>(ticks.count());
    return ticks.count() >= ticks_when_shown + 3;
  });

  // Ends a little after the box was closed, with a few more ticks.
  int ticks_when_closed = -1;
  // No action is given: the first tick comes from the 20 ms timer, and the loop ends three ticks
  // after the watcher pressed OK.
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
  EXPECT_EQ(steps->base_url_calls, 1);
  EXPECT_EQ(steps->session_id_calls, 0);
  EXPECT_EQ(session_state().tick_state, TickState::kLoginStarted);
  EXPECT_FALSE(session_state().login_done);
  EXPECT_EQ(status_label()->text(), qtext(Message::kAccessing));
  EXPECT_FALSE(game_list()->isVisible());
  EXPECT_FALSE(ok_button()->isVisible());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(tick_timer()->isActive());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorReportTest,
    ::testing::Values(
        ErrorCase{"RuntimeError",
                  [] { throw std::runtime_error("connection to 127.0.0.1:9 refused"); },
                  QStringLiteral("connection to 127.0.0.1:9 refused")},
        ErrorCase{
            "Utf8Message",
            [] { throw std::runtime_error("cannot write sslurl.txt: \u30c7\u30a3\u30b9\u30af"); },
            QString::fromUtf16(u"cannot write sslurl.txt: ディスク")},
        ErrorCase{"NotAStdException", [] { throw 42; },
                  QStringLiteral("An unexpected error occurred.")}),
    [](const auto& test) { return std::string(test.param.what); });

class CloseTest : public WindowTest, public ::testing::WithParamInterface<CloseCase> {
 protected:
  // Brings the freshly opened window to the given phase using the same ticks, clicks and failing
  // answers the other tests use.
  void reach(Phase phase) {
    MainWindow& window = *form;
    switch (phase) {
      case Phase::kCreated:
        return;
      case Phase::kWaitingForGame:
        window.tick();
        ASSERT_TRUE(game_list()->isVisible());
        return;
      case Phase::kGameConfirmed:
      case Phase::kFinished:
        window.tick();
        click_item(0);
        QTest::mouseClick(ok_button(), Qt::LeftButton);
        ASSERT_TRUE(session_state().game_confirmed);
        // A finished session needs two more ticks: one shows the checking message and one runs the
        // check.
        if (phase == Phase::kFinished) {
          window.tick();
          window.tick();
          ASSERT_EQ(steps->check_calls, 1);
        }
        return;
      case Phase::kLoginFailed:
        // A base URL answer of u"False" makes the login fail, which the status reports as
        // kAccessFailed.
        steps->base_url_answer = u"False";
        window.tick();
        ASSERT_EQ(status_label()->text(), qtext(Message::kAccessFailed));
        return;
      case Phase::kAfterErrorBox: {
        // The box is modal and needs a running loop, so the tick is the loop's first event. The
        // default watcher presses OK as soon as it sees the box, and the loop ends once it is
        // closed.
        steps->base_url_error = [] { throw std::runtime_error("read timed out"); };
        ErrorBoxWatcher watcher;
        ASSERT_EQ(run_event_loop([&] { window.tick(); }, [&] { return watcher.closed; }),
                  kConditionMet);
        ASSERT_TRUE(watcher.seen);
        return;
      }
    }
  }
};

TEST_P(CloseTest, EndsTheEventLoopWithStatusZero) {
  MainWindow& window = open();
  reach(GetParam().phase);
  // Counting calls before closing lets the test show that closing asks no further session step.
  const int calls_before = steps->calls();
  bool timer_stopped_at_once = false;

  const int status = run_event_loop([&] {
    switch (GetParam().how) {
      case Close::kCloseButton:
        QTest::mouseClick(close_button(), Qt::LeftButton);
        break;
      case Close::kEscape:
        // Escape goes to the focused control, or to the window itself when nothing holds the
        // focus, as a real key press would.
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                               : static_cast<QWidget*>(&window),
                        Qt::Key_Escape);
        break;
      case Close::kWindow:
        window.close();
        break;
    }
    // This is read within the same action, before the loop runs again, so the timer has to be
    // stopped by the close itself, not later.
    timer_stopped_at_once = !tick_timer()->isActive();
  });

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(timer_stopped_at_once);
  EXPECT_EQ(steps->calls(), calls_before);
}

// The shared close cases plus one more: the close button pressed after an error box has been
// answered.
INSTANTIATE_TEST_SUITE_P(Phases, CloseTest,
                         ::testing::ValuesIn(testing::close_cases({CloseCase{
                             "AfterErrorBox", Phase::kAfterErrorBox, Close::kCloseButton}})),
                         [](const auto& test) { return std::string(test.param.what); });

TEST_F(WindowTest, RefusedCopyBuildsNoWindowAndEndsWithStatusZero) {
  // The helper runs the refused-copy start, which must end with status zero; afterwards no
  // top-level widget may be left.
  testing::expect_refused_copy_ends_at_once<MainWindow>(values);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

TEST_F(WindowTest, HttpLibrariesLoadOnceTheFirstPictureIsOnScreen) {
  bool painted_at_prepare = false;
  int paints_at_prepare = -1;
  // The counter is installed before the window is shown, so the first paint is counted.
  PaintCounter paints;
  hosted = std::make_unique<testing::HostedWindow<MainWindow>>(
      values,
      testing::fake_steps_factory(steps,
                                  [&](FakeSteps& made) {
                                    // Runs when prepare is called and records whether the window
                                    // was visible by then and how many paints had arrived.
                                    made.on_prepare = [&] {
                                      paints_at_prepare = paints.count;
                                      painted_at_prepare = form->isVisible();
                                    };
                                  }),
      kNoTicks);
  form = &hosted->window;
  form->installEventFilter(&paints);
  EXPECT_EQ(steps->prepare_calls, 0);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return steps->prepare_calls > 0; }, 2000));
  // The short wait gives a second prepare call the chance to appear; the count must still be one.
  QTest::qWait(50);
  EXPECT_EQ(steps->prepare_calls, 1);
  EXPECT_TRUE(painted_at_prepare);
  EXPECT_GE(paints_at_prepare, 1);
  EXPECT_EQ(steps->calls(), 0);
}

TEST_F(WindowTest, WindowShowsTheApplicationIcon) {
  MainWindow& window = open();
  // Set once the window's first picture is on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The icon is set after the window is exposed, so the test waits briefly before reading it.
  QTest::qWait(50);
  const QIcon icon = window.windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{32, 32}, {256, 256}}));
  // Each size from its own picture; a size between them from the larger one.
  for (const int side : {32, 256, 48, 16}) {
    SCOPED_TRACE(side);
    const QImage image = icon.pixmap(side, side).toImage();
    EXPECT_EQ(image.size(), QSize(side, side));
    // The picture has a transparent corner and an opaque middle.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255);
  }
}

// The list as a keyboard user meets it: tabbed into from the close button.
class KeyboardTest : public WindowTest {
 protected:
  void tab_into_list() {
    // Keyboard focus only reaches an active window, so activation is awaited before the focus is
    // moved.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    close_button()->setFocus(Qt::OtherFocusReason);
    // The list is the next control after the close button that takes Tab, so one Tab lands on it.
    QTest::keyClick(close_button(), Qt::Key_Tab);
    ASSERT_TRUE(game_list()->hasFocus());
  }
};

// The keys as a player meets them without touching the mouse: each press goes
// to whichever control holds the focus.
class KeysFromTheStartTest : public WindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  MainWindow& open_active() {
    MainWindow& window = open();
    // The parameter chooses whether FakeSteps shows the list before or after filling it. It is set
    // before the first tick, since opening asks no step.
    steps->list_shown_before_items = GetParam();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    return window;
  }
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
  }
  // Nothing has asked the application to end.
  bool still_running() const { return tick_timer()->isActive(); }
  QColor list_edge() const {
    // The grabbed list's leftmost pixel at mid-height is drawn in the highlight colour while the
    // list shows its focus frame.
    const QImage image = game_list()->grab().toImage();
    return image.pixelColor(0, image.height() / 2);
  }
};

TEST_P(KeysFromTheStartTest, TheListTakesTheKeysAndShowsItsFrameWithNothingChosen) {
  MainWindow& window = open_active();
  // Before the list is there, Enter reaches no control: it cannot close.
  EXPECT_NE(QApplication::focusWidget(), close_button());
  press(Qt::Key_Return);
  EXPECT_TRUE(still_running());

  window.tick();
  ASSERT_TRUE(game_list()->isVisible());
  // The tick that shows the list also hands it the focus, yet selects no row.
  EXPECT_EQ(QApplication::focusWidget(), game_list());
  EXPECT_EQ(window.chosen_game_index(), -1);
  EXPECT_TRUE(game_list()->selectedItems().isEmpty());
  const QColor highlight = game_list()->palette().color(QPalette::Highlight);
  EXPECT_EQ(list_edge(), highlight);

  // Enter with nothing chosen does nothing at all.
  press(Qt::Key_Return);
  press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(still_running());
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(ok_button()->isVisible());

  // The first Down chooses the first game; Enter then presses OK, and the
  // keys stay with the window rather than moving on to the close button.
  press(Qt::Key_Down);
  EXPECT_EQ(window.chosen_game_index(), 0);
  press(Qt::Key_Return);
  EXPECT_TRUE(session_state().game_confirmed);
  EXPECT_EQ(values.selected_game, u"g1");
  // After confirming, the focus does not move to the close button, so the next Return leaves the
  // application running.
  EXPECT_FALSE(close_button()->hasFocus());
  press(Qt::Key_Return);
  EXPECT_TRUE(still_running());
}

TEST_P(KeysFromTheStartTest, TabReachesTheCloseButtonWhichShowsItsFocus) {
  MainWindow& window = open_active();
  const QImage close_unfocused = close_button()->grab().toImage();
  window.tick();
  const QColor framed = list_edge();

  // The tab cycle runs list, OK, close, list. The frame follows the focus, and the close button
  // draws differently while focused.
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), ok_button());
  EXPECT_NE(list_edge(), framed);  // the frame goes with the focus
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), close_button());
  EXPECT_NE(close_button()->grab().toImage(), close_unfocused);
  press(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), game_list());
  EXPECT_EQ(list_edge(), framed);
  // Backtab goes back from the list to the close button.
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), close_button());
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(still_running());
}

TEST_F(KeyboardTest, FrameShowsTheFocusWithoutMovingTheItems) {
  MainWindow& window = open();
  window.set_game_list_visible(true);
  window.add_game_list_items({u"one", u"two"});
  tab_into_list();
  const QRect items_focused = game_list()->viewport()->geometry();
  const QPalette& colours = game_list()->palette();
  // Two pixels of highlight with the focus; one of mid around one of the
  // window's colour without it.
  const auto edge = [this](int x) {
    const QImage image = game_list()->grab().toImage();
    return std::pair(image.pixel(x, image.height() / 2), image.pixel(image.width() / 2, x));
  };
  const QRgb highlight = colours.color(QPalette::Highlight).rgb();
  EXPECT_EQ(edge(0), std::pair(highlight, highlight));
  EXPECT_EQ(edge(1), std::pair(highlight, highlight));
  close_button()->setFocus(Qt::OtherFocusReason);
  const QRgb mid = colours.color(QPalette::Mid).rgb();
  const QRgb window_colour = colours.color(QPalette::Window).rgb();
  EXPECT_EQ(edge(0), std::pair(mid, mid));
  EXPECT_EQ(edge(1), std::pair(window_colour, window_colour));
  // The frame changes colour without changing size, so the viewport, and with it every row, stays
  // in place.
  EXPECT_EQ(game_list()->viewport()->geometry(), items_focused);
}

TEST_P(KeysFromTheStartTest, DoubleClickChoosesTheGameAndPressesOk) {
  MainWindow& window = open_active();
  window.tick();
  QListWidget* list = game_list();
  // The double click selects row 2 and presses the visible OK, confirming u"g3" and hiding the
  // list and OK.
  double_click_item(2);
  EXPECT_TRUE(session_state().game_confirmed);
  EXPECT_EQ(values.selected_game, u"g3");
  EXPECT_FALSE(list->isVisible());
  EXPECT_FALSE(ok_button()->isVisible());
  EXPECT_FALSE(close_button()->hasFocus());
}

// Names each instance by whether the list was shown after or before it was filled.
INSTANTIATE_TEST_SUITE_P(ListFilled, KeysFromTheStartTest, ::testing::Bool(), [](const auto& test) {
  return std::string(test.param ? "AfterItAppears" : "BeforeItAppears");
});

TEST_F(WindowTest, WithoutTheOkButtonNeitherEnterNorADoubleClickConfirms) {
  // A game list that broke off while it was filled: the list shows its first
  // names, and OK stays hidden.
  MainWindow& window = open();
  // The list is shown and filled by hand with no tick, so OK stays hidden.
  window.set_game_list_visible(true);
  window.add_game_list_items({u"one", u"two"});
  double_click_item(1);
  QListWidget* list = game_list();
  // The double click still selects, but without a visible OK neither it nor Return confirms.
  EXPECT_EQ(window.chosen_game_index(), 1);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(list->isVisible());
}

TEST_F(KeyboardTest, FirstDownChoosesTheFirstGameAndArrowsMoveOn) {
  MainWindow& window = open();
  window.tick();
  tab_into_list();
  EXPECT_EQ(window.chosen_game_index(), -1);

  QTest::keyClick(game_list(), Qt::Key_Down);
  EXPECT_EQ(window.chosen_game_index(), 0);
  QTest::keyClick(game_list(), Qt::Key_Down);
  EXPECT_EQ(window.chosen_game_index(), 1);
  QTest::keyClick(game_list(), Qt::Key_Up);
  EXPECT_EQ(window.chosen_game_index(), 0);
  EXPECT_EQ(game_list()->selectedItems().size(), 1);
}

TEST_F(KeyboardTest, FirstUpAlsoChoosesTheCurrentGame) {
  MainWindow& window = open();
  window.tick();
  tab_into_list();
  // With nothing selected, Up also picks the current row, which is row 0 here.
  QTest::keyClick(game_list(), Qt::Key_Up);
  EXPECT_EQ(window.chosen_game_index(), 0);
}

TEST_F(KeyboardTest, EnterPressesOkOnlyOnceAGameIsChosen) {
  MainWindow& window = open();
  window.tick();
  tab_into_list();

  QTest::keyClick(game_list(), Qt::Key_Return);
  EXPECT_FALSE(session_state().game_confirmed);
  EXPECT_TRUE(ok_button()->isVisible());

  QTest::keyClick(game_list(), Qt::Key_Down);
  QTest::keyClick(game_list(), Qt::Key_Down);
  // Two Downs select row 1, so keypad Enter confirms u"g2".
  QTest::keyClick(game_list(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(session_state().game_confirmed);
  EXPECT_EQ(values.selected_game, u"g2");
  EXPECT_FALSE(ok_button()->isVisible());
}

TEST_F(KeyboardTest, EnterOnTheFocusedOkButtonConfirms) {
  MainWindow& window = open();
  window.tick();
  tab_into_list();
  QTest::keyClick(game_list(), Qt::Key_Down);
  // From the list, Tab goes to OK, and Return on the focused OK confirms the selected row.
  QTest::keyClick(game_list(), Qt::Key_Tab);
  ASSERT_TRUE(ok_button()->hasFocus());
  QTest::keyClick(ok_button(), Qt::Key_Return);
  EXPECT_EQ(values.selected_game, u"g1");
  (void)window;
}

TEST_F(WindowTest, TheStatusTextCanBeSelectedAndCopied) {
  MainWindow& window = open();
  // A failed hand-off to the browser: the download message's first line, the
  // request to open the page by hand, and the address.
  const std::u16string text = line_add(
      message_text(Message::kUpdateAvailableOpenByHand, u"ja"),
      u"https://updates.brindlow.example/base/download.php?sid=0123456789abcdef0123456789abcdef");
  // The address's long line must wrap within the label's height together with the message lines.
  window.set_status_text(text);
  QLabel* label = status_label();
  EXPECT_LE(label->heightForWidth(label->width()), label->height());

  // A click where the list does not cover the label gives it the focus; then
  // the keyboard selects everything and copies it.
  QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  EXPECT_EQ(window.focusWidget(), label);
  QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(label->hasSelectedText());
  QApplication::clipboard()->clear();
  QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
  // The copy holds every line, each ended by a plain line break.
  QString copied_lines = QString::fromStdU16String(text);
  // Selected text is copied with plain line breaks, so each CR LF becomes LF before the clipboard
  // text is compared.
  copied_lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  EXPECT_EQ(QApplication::clipboard()->text(), copied_lines);
  EXPECT_EQ(window.status_text(), text);
}

// A player on the keyboard alone, after a hand-off that failed: the outcome
// with the address takes the focus, Tab comes back to it, and Ctrl+A, Ctrl+C
// copy it. Before the outcome Tab leaves the status out.
TEST_F(KeyboardTest, TheOutcomeTakesTheFocusAndTheKeysCopyTheAddress) {
  MainWindow& window = open();
  const std::u16string outcome = line_add(message_text(Message::kUpdateAvailableOpenByHand, u"ja"),
                                          u"https://127.0.0.1:8443/base/download.php?sid=S1");
  // The check will show this outcome in place of the usual message, two ticks after confirming.
  steps->check_outcome = outcome;
  window.tick();
  tab_into_list();
  const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
  };
  press(Qt::Key_Down);
  press(Qt::Key_Tab);
  ASSERT_TRUE(ok_button()->hasFocus());
  press(Qt::Key_Tab);
  EXPECT_TRUE(close_button()->hasFocus()) << "the status is in the tab order before an outcome";
  // After the close button, Tab returns to the list, where Return confirms the selected row.
  press(Qt::Key_Tab);
  press(Qt::Key_Return);
  ASSERT_TRUE(session_state().game_confirmed);
  // After OK the window keeps the keys; a second Enter closes nothing.
  EXPECT_EQ(QApplication::focusWidget(), &window);
  press(Qt::Key_Return);
  EXPECT_TRUE(tick_timer()->isActive());
  window.tick();
  window.tick();
  ASSERT_EQ(window.status_text(), outcome);

  // Once the outcome is shown the status label holds the focus and joins the tab cycle with the
  // close button. The list and OK are hidden, so Tab moves between the two.
  EXPECT_TRUE(status_label()->hasFocus());
  press(Qt::Key_Tab);
  EXPECT_TRUE(close_button()->hasFocus());
  press(Qt::Key_Tab);
  ASSERT_TRUE(status_label()->hasFocus());
  QApplication::clipboard()->clear();
  press(Qt::Key_A, Qt::ControlModifier);
  press(Qt::Key_C, Qt::ControlModifier);
  QString copied = QString::fromStdU16String(outcome);
  copied.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  EXPECT_EQ(QApplication::clipboard()->text(), copied);
}

// The status's text each time the focus comes to it: a screen reader speaks
// a control when the focus arrives (Qt tells it of each focus change) and
// ignores a label's later change of text.
class FocusArrivals {
 public:
  explicit FocusArrivals(const QLabel* status) {
    // qApp is the context object, and the destructor disconnects because the lambda captures
    // `this`. Copying is deleted, so the captured pointer always names the object that owns
    // `seen`.
    connection_ = QObject::connect(qApp, &QApplication::focusChanged, qApp,
                                   [this, status](QWidget*, QWidget* now) {
                                     if (now == status)
                                       seen.push_back(status->text().toStdU16String());
                                   });
  }
  ~FocusArrivals() { QObject::disconnect(connection_); }
  FocusArrivals(const FocusArrivals&) = delete;
  FocusArrivals& operator=(const FocusArrivals&) = delete;

  std::vector<std::u16string> seen;

 private:
  QMetaObject::Connection connection_;
};

// The reader hears the outcome: the status takes the focus once it holds the
// outcome, not before with the prompt, also when the player had clicked it
// during the check.
TEST_F(KeyboardTest, TheStatusIsFocusedForTheReaderOnlyOnceItHoldsTheOutcome) {
  const std::u16string outcome = line_add(message_text(Message::kUpdateAvailableOpenByHand, u"ja"),
                                          u"https://127.0.0.1:8443/base/download.php?sid=S1");
  // Each pass opens a new window, which replaces the one from the pass before.
  for (const bool clicked_during_check : {false, true}) {
    SCOPED_TRACE(clicked_during_check ? "status clicked during the check" : "keys alone");
    MainWindow& window = open();
    steps->check_outcome = outcome;
    window.tick();
    tab_into_list();
    FocusArrivals arrivals(status_label());
    QTest::keyClick(game_list(), Qt::Key_Down);
    QTest::keyClick(game_list(), Qt::Key_Return);
    ASSERT_TRUE(session_state().game_confirmed);
    if (clicked_during_check) {
      QTest::mouseClick(status_label(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
      ASSERT_TRUE(status_label()->hasFocus());
      // The click records an arrival with the prompt still shown; clearing it leaves only what
      // happens after the check.
      arrivals.seen.clear();
    }
    window.tick();
    window.tick();
    ASSERT_EQ(window.status_text(), outcome);
    EXPECT_TRUE(status_label()->hasFocus());
    // A label that keeps the focus gets no new arrival, so the outcome appears here only if the
    // window brings the focus onto the label again.
    EXPECT_EQ(arrivals.seen, std::vector<std::u16string>{outcome});
  }
}

TEST_F(WindowTest, EmptyLabelStaysEmptyAndTakesNoClicks) {
  MainWindow& window = open();
  const QString status = status_label()->text();
  // The label ignores mouse events, so the click reaches the window beneath it. Calling the
  // handler directly must leave the status unchanged and ask no session step.
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, empty_label()->geometry().center());
  window.on_empty_label_clicked();
  EXPECT_EQ(status_label()->text(), status);
  EXPECT_EQ(steps->calls(), 0);

  // A tick that fills the list still leaves the empty label without text.
  window.tick();
  EXPECT_TRUE(empty_label()->text().isEmpty());
}

}  // namespace
}  // namespace updater
