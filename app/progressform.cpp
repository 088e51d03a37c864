#include "app/progressform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionProgressBar>
#include <QWindow>
#include <algorithm>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"

TProgressForm* ProgressForm = nullptr;

namespace {
constexpr int kProgressWidth = 336;
constexpr int kProgressHeight = 117;
constexpr int kGaugeWidth = 320;
constexpr int kGaugeHeight = 17;
// The gauge's colour.
const QColor kChunk(0, 0, 255);
// The busy gauge's block goes across its trough in this, and back.
constexpr qint64 kBusyAcrossMs = 1000;

// The gauge of the progress window. Busy (its range 0..0: the waiting line,
// whose wait has no measure) it shows a block going to and fro, moved on at
// each turn of the wait (Turned): the style's own busy gauge moves on timers,
// which a wait's turns leave out.
class Gauge : public QProgressBar {
 public:
  explicit Gauge(QWidget* parent) : QProgressBar(parent) { clock_.start(); }
  bool Busy() const { return minimum() == 0 && maximum() == 0; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!Busy()) {
      QProgressBar::paintEvent(event);
      return;
    }
    QPainter painter(this);
    QStyleOptionProgressBar trough;
    initStyleOption(&trough);
    trough.minimum = 0;
    trough.maximum = 100;
    trough.progress = 0;
    style()->drawControl(QStyle::CE_ProgressBarGroove, &trough, &painter, this);
    const QRect inside = rect().adjusted(2, 2, -2, -2);
    const int block = inside.width() / 4;
    const qint64 at = clock_.elapsed() % (2 * kBusyAcrossMs);
    const qint64 across = at < kBusyAcrossMs ? at : 2 * kBusyAcrossMs - at;
    const int x = inside.x() + int((inside.width() - block) * across / kBusyAcrossMs);
    painter.fillRect(QRect(x, inside.y(), block, inside.height()), kChunk);
  }

 private:
  QElapsedTimer clock_;
};

}  // namespace

TProgressForm::TProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("ProgressForm");
  setModal(false);
  resize(kProgressWidth, kProgressHeight);

  Title = new QLabel(FormStr(FormText::ProgressTitle), this);
  Title->setObjectName("Title");
  Title->setAlignment(Qt::AlignCenter);

  ProgressBar1 = new Gauge(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setFixedSize(kGaugeWidth, kGaugeHeight);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setStyleSheet("QProgressBar::chunk { background-color: #0000ff; }");

  SBCancel = new QPushButton(FormStr(FormText::Cancel), this);
  SBCancel->setObjectName("SBCancel");
  connect(SBCancel, &QPushButton::clicked, this, &TProgressForm::SBCancelClick);
  Arrange();
}

void TProgressForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  Place();
  ProgressBar1->setValue(0);
  CancelPressed = false;
}

void TProgressForm::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  if (!(windowFlags() & Qt::FramelessWindowHint)) return;
  // No window manager's frame: its own edge sets it off from the window under it.
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TProgressForm::Place() {
  QWidget* main = MainECGForm8;
  const bool overMain = main && main != this && main->isVisible() && !main->isMinimized();
  QScreen* screen = overMain ? main->screen() : this->screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  QRect area = overMain ? main->geometry().intersected(available) : available;
  if (area.isEmpty()) area = available;
  // The frame the window system puts round it: its own once shown, until
  // then that of the main window, which the same window system frames.
  QMargins frame;
  if (windowHandle() && isVisible())
    frame = windowHandle()->frameMargins();
  else if (overMain && main->windowHandle())
    frame = main->windowHandle()->frameMargins();
  const QSize outer = size().grownBy(frame);
  auto within = [](int at, int length, int from, int span) {
    return std::max(from, std::min(at, from + span - length));
  };
  const int x = within(area.x() + (area.width() - outer.width()) / 2, outer.width(), area.x(), area.width());
  const int y = within(area.y() + (area.height() - outer.height()) / 4, outer.height(), area.y(), area.height());
  // A window's position is that of its frame.
  move(x, y);
}

void TProgressForm::ShowProgress(const QString& title, bool showCancel) {
  Present(title, showCancel);
  QCoreApplication::processEvents();
}

void TProgressForm::Present(const QString& title, bool showCancel) {
  Title->setText(title);
  SBCancel->setVisible(showCancel);
  Arrange();
  // Shown already, its line may have grown: placed again.
  if (isVisible()) Place();
  show();
}

void TProgressForm::Arrange() {
  const int width = std::max(ProgressBar1->width() + 30, Title->fontMetrics().horizontalAdvance(Title->text()) + 30);
  resize(width, kProgressHeight);
  const int titleWidth = width - 16;
  Title->setGeometry((width - titleWidth) / 2, 12, titleWidth, 20);
  ProgressBar1->move((width - ProgressBar1->width()) / 2 - 2, 44);
  SBCancel->resize(90, 28);
  SBCancel->move((width - SBCancel->width()) / 2, 76);
}

void TProgressForm::SBCancelClick() {
  QCoreApplication::processEvents();
  CancelPressed = true;
}
