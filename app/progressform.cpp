#include "app/progressform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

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

// The progress window that shows a waiting line now; null when none does.
TProgressForm* waitingForm = nullptr;
// Waits on the server under way, one in the other where a wait asks again.
int serverWaits = 0;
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
  Title->setText(title);
  SBCancel->setVisible(showCancel);
  Arrange();
  show();
  QCoreApplication::processEvents();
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

ServerWaitingLine::ServerWaitingLine(const std::string& server) {
  if (server.empty()) return;
  waiting_ = true;
  ++serverWaits;
  EndServerWaiting();
  if (ProgressForm) {
    form_ = ProgressForm;
  } else {
    own_ = std::make_unique<TProgressForm>();
    form_ = own_.get();
  }
  waitingForm = form_;
  form_->ShowProgress(FormStr(FormText::DbConnecting).arg(QString::fromStdString(server)), false);
  // Painted now: the wait holds the thread that paints. The user's input waits
  // meanwhile, as it does through the wait.
  QElapsedTimer clock;
  clock.start();
  while (!(form_->windowHandle() && form_->windowHandle()->isExposed()) && clock.elapsed() < kOnScreenWithinMs)
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  form_->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

ServerWaitingLine::~ServerWaitingLine() { Hide(); }

void ServerWaitingLine::Hide() {
  if (form_ && waitingForm == form_) EndServerWaiting();
  form_ = nullptr;
  if (waiting_) --serverWaits;
  waiting_ = false;
}

bool WaitingOnServer() { return serverWaits > 0; }

void EndServerWaiting() {
  if (!waitingForm) return;
  waitingForm->hide();
  waitingForm = nullptr;
}
