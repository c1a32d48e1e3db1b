#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPushButton>
#include <QSize>
#include <QStringList>
#include <QStringView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "session/session_host.h"
#include "session/window_keys.h"
#include "ui/accessibility.h"
#include "ui/application_icon.h"
#include "ui/error_report.h"
#include "ui/focus_framed_list.h"
#include "ui/status_echo.h"
#include "ui/window_layout.h"

namespace updater {
namespace {

QString to_qstring(std::u16string_view text) { return QStringView(text).toString(); }

// Places `widget` and sets its font size as the shared layout says; the
// family and style stay the style's.
void place(QWidget* widget, layout::Control control) {
  const layout::ControlLayout& entry = layout::control_layout(control);
  widget->setGeometry(entry.place.left, entry.place.top, entry.place.width, entry.place.height);
  QFont font = widget->font();
  font.setPixelSize(entry.font_size);
  widget->setFont(font);
}

// Chains the widgets in the shared tab order.
void chain_tab_order(QWidget* window,
                     std::initializer_list<std::pair<layout::Control, QWidget*>> widgets) {
  const auto widget_of = [&widgets](layout::Control control) -> QWidget* {
    for (const auto& [which, widget] : widgets) {
      if (which == control) return widget;
    }
    throw std::logic_error("a control of the tab order has no widget");
  };
  for (std::size_t i = 1; i < layout::kTabOrder.size(); ++i) {
    window->setTabOrder(widget_of(layout::kTabOrder[i - 1]), widget_of(layout::kTabOrder[i]));
  }
}

QString layout_text(layout::Control control) {
  return QString::fromUtf16(layout::control_layout(control).text);
}

// Draws the items in the standard style, minus the focus frame around the
// current item, in rows of the layout's height.
class NoFocusFrameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), layout::kGameListRowHeight));
    return size;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
  }
};

// The list makes its first item current when it takes the focus, without
// choosing it; an arrow key would then move on to the second item. The first
// Up or Down while the current item is not chosen chooses that item instead.
class ChooseCurrentFirst : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Down && key->key() != Qt::Key_Up) ||
        key->modifiers() != Qt::NoModifier) {
      return false;
    }
    auto* list = qobject_cast<QListWidget*>(watched);
    QListWidgetItem* current = list != nullptr ? list->currentItem() : nullptr;
    if (current == nullptr || current->isSelected()) return false;
    list->setCurrentItem(current, QItemSelectionModel::ClearAndSelect);
    return true;
  }
};

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("main_window"));
  setWindowTitle(QString::fromUtf16(layout::kCaption));
  setFixedSize(layout::kClientWidth, layout::kClientHeight);

  // Creation order is drawing order: game_list_ lies above part of status_label_ and
  // all of empty_label_.
  close_button_ = new QPushButton(layout_text(layout::Control::kCloseButton), this);
  close_button_->setObjectName(QStringLiteral("close_button"));
  place(close_button_, layout::Control::kCloseButton);
  connect(close_button_, &QPushButton::clicked, this, [this] { on_close_clicked(); });

  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("status_label"));
  place(status_label_, layout::Control::kStatusLabel);
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setWordWrap(true);
  status_label_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  // The status may carry an address for the player to open by hand: it can be
  // selected and copied with the mouse and the keyboard. Until it holds an
  // outcome or an error the label takes the focus only when clicked, so the
  // tab order stays close button, list, OK (announce_status).
  status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  status_label_->setFocusPolicy(Qt::ClickFocus);

  empty_label_ = new QLabel(this);
  empty_label_->setObjectName(QStringLiteral("empty_label"));
  place(empty_label_, layout::Control::kEmptyLabel);
  empty_label_->setTextFormat(Qt::PlainText);
  // A label takes no clicks, so on_empty_label_clicked is never reached from the mouse.
  empty_label_->setAttribute(Qt::WA_TransparentForMouseEvents);

  game_list_ = new FocusFramedList(this);
  game_list_->setObjectName(QStringLiteral("game_list"));
  place(game_list_, layout::Control::kGameList);
  game_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Every item is one line of text in the same font; with equal sizes the
  // list need not measure each of many thousand items to lay them out.
  game_list_->setUniformItemSizes(true);
  set_up_game_list_keys();
  game_list_->hide();

  ok_button_ = new QPushButton(layout_text(layout::Control::kOkButton), this);
  ok_button_->setObjectName(QStringLiteral("ok_button"));
  place(ok_button_, layout::Control::kOkButton);
  ok_button_->hide();
  connect(ok_button_, &QPushButton::clicked, this, [this] { confirm_game(); });

  chain_tab_order(this, {{layout::Control::kCloseButton, close_button_},
                         {layout::Control::kGameList, game_list_},
                         {layout::Control::kOkButton, ok_button_}});
  // Last in the chain; Tab reaches it once it holds the session's answer.
  setTabOrder(ok_button_, status_label_);
  install_accessibility(this, empty_label_);
  // The keys start with the window itself, not with the first control: Enter
  // must not close the updater before the player has put the focus on the
  // close button (Escape still closes).
  setFocus(Qt::OtherFocusReason);

  tick_timer_ = new QTimer(this);
  tick_timer_->setObjectName(QStringLiteral("tick_timer"));
  connect(tick_timer_, &QTimer::timeout, this, [this] { tick(); });
}

MainWindow::~MainWindow() = default;

void MainWindow::attach(SessionHost& host) {
  host_ = &host;
  // Armed before the start sequence runs, as the session expects.
  tick_timer_->setInterval(host.tick_interval());
  tick_timer_->start();
  empty_label_->clear();
  host.start();
}

int MainWindow::run() {
  show();
  QApplication::exec();
  return 0;
}

void MainWindow::report_error(std::u16string_view message) {
  report_error_later(this,
                     QString::fromUtf16(message.data(), static_cast<qsizetype>(message.size())));
}

void MainWindow::set_up_game_list_keys() {
  game_list_->setItemDelegate(new NoFocusFrameDelegate(game_list_));
  game_list_->setAttribute(Qt::WA_MacShowFocusRect, false);
  game_list_->installEventFilter(new ChooseCurrentFirst(game_list_));
  connect(game_list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    game_list_->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    press_ok_if_game_chosen();
  });
}

void MainWindow::finish_start() {
  // What the first picture does not need waits until it is on screen: the
  // icon's decoding and the loading of the HTTP and TLS libraries (which the
  // first tick, a second later, would do otherwise).
  setWindowIcon(application_icon());
  if (host_ != nullptr) host_->first_paint_done();
}

void MainWindow::tick() {
  if (host_ != nullptr) host_->tick();
}

void MainWindow::on_close_clicked() {
  if (host_ != nullptr) {
    host_->close();
  } else {
    terminate_application();
  }
}

void MainWindow::confirm_game() {
  if (host_ != nullptr) host_->confirm_game();
}

void MainWindow::on_empty_label_clicked() {}

void MainWindow::set_status_text(std::u16string_view text) {
  status_label_->setText(to_qstring(text));
  // While the list is there the status is the prompt that asks to choose
  // from it: a screen reader names the list by it.
  if (!game_list_->isHidden()) game_list_->setAccessibleName(status_label_->text());
  echo_status(text);
}

void MainWindow::announce_status() {
  // Readers speak the focused text, and Qt has no announcement of its own:
  // the status takes the focus, in the tab order from now on, where Ctrl+A
  // selects it and Ctrl+C copies it. A reader speaks a control when the
  // focus arrives and ignores a label's later change of text, so a status
  // that holds the focus already (clicked during the check) gives it to the
  // window and takes it back.
  status_label_->setFocusPolicy(Qt::StrongFocus);
  if (status_label_->hasFocus()) setFocus(Qt::OtherFocusReason);
  status_label_->setFocus(Qt::OtherFocusReason);
}

std::u16string MainWindow::status_text() const { return status_label_->text().toStdU16String(); }

void MainWindow::set_game_list_visible(bool visible) {
  if (!visible) {
    hide_control(game_list_);
    return;
  }
  game_list_->setAccessibleName(status_label_->text());
  game_list_->show();
  // Once the list is there, choosing a game is the one thing to do: the keys
  // go to the list, so a first Enter cannot reach the close button.
  game_list_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::set_game_list_multi_select(bool multi_select) {
  game_list_->setSelectionMode(multi_select ? QAbstractItemView::MultiSelection
                                            : QAbstractItemView::SingleSelection);
}

void MainWindow::add_game_list_item(std::u16string_view text) {
  game_list_->addItem(to_qstring(text));
}

void MainWindow::add_game_list_items(std::vector<std::u16string> texts) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::u16string& text : texts) items.append(to_qstring(text));
  game_list_->addItems(items);
}

int MainWindow::chosen_game_index() const {
  // The current item alone does not count: the list makes its first item
  // current when it takes the focus, without choosing it.
  const QListWidgetItem* current = game_list_->currentItem();
  if (current != nullptr && current->isSelected()) return game_list_->row(current);
  int first = -1;
  for (const QListWidgetItem* item : game_list_->selectedItems()) {
    const int row = game_list_->row(item);
    if (first < 0 || row < first) first = row;
  }
  return first;
}

void MainWindow::set_ok_button_visible(bool visible) {
  if (visible) {
    ok_button_->show();
  } else {
    hide_control(ok_button_);
  }
}

void MainWindow::hide_control(QWidget* control) {
  // A hidden control hands the focus on to the next one, which after the
  // choice of a game is the close button: a second Enter would then end the
  // updater before the check. The window keeps the keys instead (Enter does
  // nothing there, Escape closes). Not the status: it still shows the prompt,
  // and a reader that heard it on this focus would not speak the outcome
  // when the text changes under the same focus (announce_status).
  if (control->hasFocus()) setFocus(Qt::OtherFocusReason);
  control->hide();
}

void MainWindow::set_close_button_text(std::u16string_view text) {
  close_button_->setText(to_qstring(text));
}

void MainWindow::terminate_application() {
  tick_timer_->stop();
  // Queued, so the loop ends after the event being handled; this also works
  // during window creation, before the loop runs, when quit() would be lost.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Keys that the focused control leaves alone arrive here. Enter on the
  // close button closes; anywhere else it is OK once a game is chosen.
  // Escape is the close button.
  switch (event->key()) {
    case Qt::Key_Escape:
      on_close_clicked();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      switch (
          enter_action(close_button_->hasFocus(), ok_button_->isVisible(), chosen_game_index())) {
        case EnterAction::kClose:
          close_button_->click();
          break;
        case EnterAction::kPressOk:
          ok_button_->click();
          break;
        case EnterAction::kNothing:
          break;
      }
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void MainWindow::press_ok_if_game_chosen() {
  if (ok_may_be_pressed(ok_button_->isVisible(), chosen_game_index())) ok_button_->click();
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (painted_) return;
  painted_ = true;
  QMetaObject::invokeMethod(
      this, [this] { finish_start(); }, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the window by any means ends the application, as the close
  // button does.
  on_close_clicked();
  event->accept();
}

}  // namespace updater
