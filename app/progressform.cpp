#include "app/progressform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <utility>
#include <vector>

#include "app/formtexts.h"

TProgressForm* ProgressForm = nullptr;

namespace {
constexpr int kProgressWidth = 336;
constexpr int kProgressHeight = 117;
constexpr int kGaugeWidth = 320;
constexpr int kGaugeHeight = 17;
// How long a waiting line may take to come on screen before the wait begins:
// the window system maps a new window in a moment, and the wait that follows
// holds the interface thread, so what is not painted by then stays unpainted.
constexpr qint64 kOnScreenWithinMs = 300;

// The waiting line that shows now; null when none does.
ServerWaitingLine* shownLine = nullptr;
// Waits on the server under way, one in the other where a wait asks again.
int serverWaits = 0;

// The turns of a wait on the server leave out what the user and the program
// would start in the middle of it.
constexpr QEventLoop::ProcessEventsFlags kWaitingTurn =
    QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;

// Keeps every window but the waiting line's still while the interface thread
// waits on the server: none is painted (the archive window's lists read the
// archive as they paint) and none is told that the focus or the active window
// changed (the line coming up may take the activation, and a field or list
// that loses the focus checks or reads what it shows). The windows kept
// unpainted are painted once the wait is over.
class PaintHold : public QObject {
 public:
  std::vector<QPointer<QWidget>> held;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool paint = type == QEvent::Paint;
    if (!paint && type != QEvent::FocusIn && type != QEvent::FocusOut && type != QEvent::FocusAboutToChange &&
        type != QEvent::WindowActivate && type != QEvent::WindowDeactivate && type != QEvent::ActivationChange)
      return false;
    if (!watched->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    if (shownLine && window == shownLine->Window()) return false;
    if (!paint) return true;
    for (const QPointer<QWidget>& w : held)
      if (w == window) return true;
    held.emplace_back(window);
    return true;
  }
};
PaintHold* paintHold = nullptr;

// The program's posted work that came during a wait, for after it.
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> heldWork;

}  // namespace

TProgressForm::TProgressForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("ProgressForm");
  setModal(false);
  resize(kProgressWidth, kProgressHeight);

  Title = new QLabel(FormStr(FormText::ProgressTitle), this);
  Title->setObjectName("Title");
  Title->setAlignment(Qt::AlignCenter);

  ProgressBar1 = new QProgressBar(this);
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
  if (QScreen* screen = this->screen()) {
    QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + area.height() / 4);
  }
  ProgressBar1->setValue(0);
  CancelPressed = false;
}

void TProgressForm::ShowProgress(const QString& title, bool showCancel) {
  Present(title, showCancel);
  QCoreApplication::processEvents();
}

void TProgressForm::Present(const QString& title, bool showCancel) {
  Title->setText(title);
  SBCancel->setVisible(showCancel);
  Arrange();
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

ServerWait::ServerWait() {
  if (serverWaits++ > 0) return;
  if (!paintHold) paintHold = new PaintHold;
  QCoreApplication::instance()->installEventFilter(paintHold);
}

ServerWait::~ServerWait() {
  if (--serverWaits > 0) return;
  QCoreApplication::instance()->removeEventFilter(paintHold);
  for (const QPointer<QWidget>& w : std::exchange(paintHold->held, {}))
    if (w) w->update();
  for (auto& [context, work] : std::exchange(heldWork, {}))
    if (context) PostOutsideServerWaits(context, std::move(work));
}

ServerWaitingLine::ServerWaitingLine(const std::string& server, For what) {
  if (server.empty()) return;
  wait_ = std::make_unique<ServerWait>();
  EndServerWaiting();
  if (ProgressForm) {
    form_ = ProgressForm;
  } else {
    own_ = std::make_unique<TProgressForm>();
    form_ = own_.get();
  }
  if (form_->isVisible()) {
    // A long command's progress: its window says what it waits for meanwhile.
    restore_ = true;
    restoreTitle_ = form_->Title->text();
    restoreCancel_ = form_->SBCancel->isVisible();
  }
  // Shown beside the window in use, which keeps the keyboard: a field that
  // lost it would check what was typed there in the middle of the wait.
  restoreNoActivation_ = form_->testAttribute(Qt::WA_ShowWithoutActivating);
  form_->setAttribute(Qt::WA_ShowWithoutActivating);
  shownLine = this;
  const QString serverText = QString::fromStdString(server);
  form_->Present(what == For::Connection ? FormStr(FormText::DbConnecting).arg(serverText)
                                         : FormStr(FormText::DbWaitingForServer).arg(serverText),
                 false);
  // Painted now: a wait of the thread that paints may follow.
  QElapsedTimer clock;
  clock.start();
  while (!(form_->windowHandle() && form_->windowHandle()->isExposed()) && clock.elapsed() < kOnScreenWithinMs) {
    TurnWhileWaitingOnServer();
    QThread::msleep(5);
  }
  form_->repaint();
  TurnWhileWaitingOnServer();
}

ServerWaitingLine::~ServerWaitingLine() { Hide(); }

QWidget* ServerWaitingLine::Window() const { return form_; }

void ServerWaitingLine::Close() {
  if (shownLine != this) return;
  shownLine = nullptr;
  if (!form_) return;
  form_->setAttribute(Qt::WA_ShowWithoutActivating, restoreNoActivation_);
  if (restore_ && form_->isVisible()) {
    form_->Present(restoreTitle_, restoreCancel_);
    return;
  }
  form_->hide();
}

void ServerWaitingLine::Hide() {
  Close();
  form_ = nullptr;
  wait_.reset();
}

bool WaitingOnServer() { return serverWaits > 0; }

bool WaitingLineShows() { return shownLine != nullptr; }

void TurnWhileWaitingOnServer() { QCoreApplication::processEvents(kWaitingTurn); }

void PostOutsideServerWaits(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(
      context,
      [context, work = std::move(work)]() mutable {
        if (WaitingOnServer()) {
          heldWork.emplace_back(context, std::move(work));
          return;
        }
        work();
      },
      Qt::QueuedConnection);
}

void EndServerWaiting() {
  if (shownLine) shownLine->Close();
}
