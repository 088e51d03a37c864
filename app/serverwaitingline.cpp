#include "app/serverwaitingline.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include "app/formtexts.h"
#include "app/progressform.h"
#include "app/waitstate.h"

namespace {

// How long a waiting line may take to come on screen before the wait begins:
// the window system maps a new window in a moment, and the wait that follows
// holds the interface thread, so what is not painted by then stays unpainted.
constexpr qint64 kOnScreenWithinMs = 300;
// The waiting line's own window: a box of its own frame over the window in
// use, which the window manager neither frames nor lists.
constexpr Qt::WindowFlags kLineFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

}  // namespace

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
    restoreGauge_ = form_->ProgressBar1->value();
  } else {
    // A line alone is no window the user works with: no title bar, nothing to
    // minimise, enlarge or close, on every window manager (some honour only
    // a frame's presence, not which of its buttons it shows).
    restoreFlags_ = form_->windowFlags();
    form_->setWindowFlags(kLineFlags);
  }
  // Shown beside the window in use, which keeps the keyboard: a field that
  // lost it would check what was typed there in the middle of the wait.
  restoreNoActivation_ = form_->testAttribute(Qt::WA_ShowWithoutActivating);
  form_->setAttribute(Qt::WA_ShowWithoutActivating);
  WaitState::Current()->line = this;
  const QString serverText = QString::fromStdString(server);
  form_->Present(what == For::Connection ? FormStr(FormText::DbConnecting).arg(serverText)
                                         : FormStr(FormText::DbWaitingForServer).arg(serverText),
                 false);
  // A wait has no measure: the gauge says that the program is busy.
  form_->ProgressBar1->setRange(0, 0);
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
  WaitState* state = WaitState::Current();
  if (!state || state->line != this) return;
  state->line = nullptr;
  if (!form_) return;
  form_->setAttribute(Qt::WA_ShowWithoutActivating, restoreNoActivation_);
  form_->ProgressBar1->setRange(0, 100);
  if (restore_ && form_->isVisible()) {
    form_->ProgressBar1->setValue(restoreGauge_);
    form_->Present(restoreTitle_, restoreCancel_);
    return;
  }
  form_->hide();
  if (!restore_) form_->setWindowFlags(restoreFlags_);
}

void ServerWaitingLine::Turned() {
  if (form_) form_->ProgressBar1->update();
}

void ServerWaitingLine::Hide() {
  Close();
  form_ = nullptr;
  wait_.reset();
}

bool WaitingLineShows() {
  const WaitState* state = WaitState::Current();
  return state && state->line;
}

void EndServerWaiting() {
  if (WaitState* state = WaitState::Current(); state && state->line) state->line->Close();
}

