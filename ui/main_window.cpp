#include "ui/main_window.h"

#include <stdexcept>
#include <utility>

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QStringView>
#include <QStyledItemDelegate>
#include <QTimer>

#include "ui/error_report.h"
#include "ui/status_echo.h"

namespace updater {
namespace {

QString to_qstring(std::u16string_view text) { return QStringView(text).toString(); }

void set_pixel_font(QWidget* widget, int pixels) {
  QFont font = widget->font();
  font.setPixelSize(pixels);
  widget->setFont(font);
}

// Draws the items in the standard style, minus the focus frame around the
// current item.
class NoFocusFrameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->state &= ~QStyle::State_HasFocus;
  }
};

std::unique_ptr<SessionSteps> checked(std::unique_ptr<SessionSteps> steps) {
  if (!steps) throw std::invalid_argument("the window was given no session steps");
  return steps;
}

}  // namespace

TForm1::TForm1(SessionValues& values, InstanceGuard& guard, const StepsFactory& make_steps,
               std::chrono::milliseconds tick_interval, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      steps_(checked(make_steps(values, *this, IdHTTP1))),
      controller_(values, *this, *steps_, guard) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Brindlow Update"));
  setFixedSize(600, 304);

  // Creation order is drawing order: ListBox1 lies above part of Label1 and
  // all of Label2.
  Button1 = new QPushButton(QString::fromUtf16(u"閉じる"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(496, 248, 96, 41);
  set_pixel_font(Button1, 20);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 8, 569, 161);
  set_pixel_font(Label1, 18);
  Label1->setTextFormat(Qt::PlainText);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeading | Qt::AlignTop);

  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setGeometry(24, 144, 305, 23);
  set_pixel_font(Label2, 16);
  Label2->setTextFormat(Qt::PlainText);
  // A label takes no clicks, so Label2Click is never reached from the mouse.
  Label2->setAttribute(Qt::WA_TransparentForMouseEvents);

  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setGeometry(24, 40, 465, 177);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBox1->setItemDelegate(new NoFocusFrameDelegate(ListBox1));
  ListBox1->setAttribute(Qt::WA_MacShowFocusRect, false);
  ListBox1->hide();

  Button2 = new QPushButton(QStringLiteral("OK"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(216, 232, 97, 41);
  set_pixel_font(Button2, 20);
  Button2->hide();
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

  setTabOrder(Button1, ListBox1);
  setTabOrder(ListBox1, Button2);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(tick_interval);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer1->start();

  run_handler(this, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  Label2->clear();
  controller_.FormCreate();
}

void TForm1::Timer1Timer() {
  run_handler(this, [this] { controller_.Timer1Timer(); });
}

void TForm1::Button1Click() {
  run_handler(this, [this] { TerminateApplication(); });
}

void TForm1::Button2Click() {
  run_handler(this, [this] { controller_.Button2Click(); });
}

void TForm1::Label2Click() {}

void TForm1::SetStatusText(std::u16string_view text) {
  Label1->setText(to_qstring(text));
  echo_status(text);
}

std::u16string TForm1::GetStatusText() const { return Label1->text().toStdU16String(); }

void TForm1::SetGameListVisible(bool visible) { ListBox1->setVisible(visible); }

void TForm1::SetGameListMultiSelect(bool multi_select) {
  ListBox1->setSelectionMode(multi_select ? QAbstractItemView::MultiSelection
                                          : QAbstractItemView::SingleSelection);
}

void TForm1::AddGameListItem(std::u16string_view text) { ListBox1->addItem(to_qstring(text)); }

int TForm1::GetGameListItemIndex() const {
  // The current item alone does not count: the list makes its first item
  // current when it takes the focus, without choosing it.
  const QListWidgetItem* current = ListBox1->currentItem();
  if (current != nullptr && current->isSelected()) return ListBox1->row(current);
  int first = -1;
  for (const QListWidgetItem* item : ListBox1->selectedItems()) {
    const int row = ListBox1->row(item);
    if (first < 0 || row < first) first = row;
  }
  return first;
}

void TForm1::SetOkButtonVisible(bool visible) { Button2->setVisible(visible); }

void TForm1::SetCloseButtonText(std::u16string_view text) { Button1->setText(to_qstring(text)); }

void TForm1::TerminateApplication() {
  Timer1->stop();
  // Queued, so the loop ends after the event being handled; this also works
  // during window creation, before the loop runs, when quit() would be lost.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing the window by any means ends the application, as the close
  // button does.
  TerminateApplication();
  event->accept();
}

}  // namespace updater
