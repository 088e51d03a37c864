/*
 * All three ShowLongTask forms end in the one that takes a LongTaskWorker; the thread and helper
 * forms only wrap their object in callbacks. That one fits the window to its message, starts the
 * worker where needed and runs the dialog's own event loop. From then on a timer asks the worker
 * whether it has ended, and the first yes closes the window with mrOk. The trace moves on a second
 * timer and says nothing about progress.
 */
#include "app/longtaskform.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QTimer>

#include "app/modalresult.h"
#include "app/windowplacement.h"
#include "archive/dbcreationhelper.h"

namespace {
constexpr int kClientWidth = 233;
constexpr int kClientHeight = 65;
constexpr int kAnimateWidth = 197;
constexpr int kAnimateHeight = 17;
// One sweep takes 28 frames of 60 ms, about 1.7 seconds, and then starts again.
constexpr int kFrames = 28;
}  // namespace

TAnimate::TAnimate(QWidget* parent) : QWidget(parent), frameTimer_(new QTimer(this)) {
  setFixedSize(kAnimateWidth, kAnimateHeight);
  frameTimer_->setInterval(60);
  connect(frameTimer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

void TAnimate::Start() { frameTimer_->start(); }
void TAnimate::Stop() { frameTimer_->stop(); }
bool TAnimate::Active() const { return frameTimer_->isActive(); }

void TAnimate::paintEvent(QPaintEvent*) {
  // A sweep of an ECG-like trace: one beat pattern repeated, revealed up to the
  // moving sweep line.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette().base());
  // The baseline lies below the middle, at 60 % of the height, to leave room for the tall peak.
  // Peak and dip stop 1.5 pixels from the edges so that the pen is not cut off.
  const double w = width(), h = height(), mid = h * 0.6;
  QPainterPath path;
  path.moveTo(0, mid);
  const double beat = w / 3.0;
  for (int b = 0; b < 3; ++b) {
    double x0 = b * beat;
    path.lineTo(x0 + beat * 0.35, mid);
    path.lineTo(x0 + beat * 0.42, mid - h * 0.15);
    path.lineTo(x0 + beat * 0.48, mid);
    path.lineTo(x0 + beat * 0.55, mid + h * 0.2);
    path.lineTo(x0 + beat * 0.60, 1.5);
    path.lineTo(x0 + beat * 0.65, h - 1.5);
    path.lineTo(x0 + beat * 0.70, mid);
    path.lineTo(x0 + beat * 0.85, mid - h * 0.2);
    path.lineTo(x0 + beat, mid);
  }
  // Frame 0 already shows 197 / 28, about 7 pixels, and frame 27 the full width, so the picture is
  // never empty.
  const double sweep = w * (frame_ + 1) / kFrames;
  p.setClipRect(QRectF(0, 0, sweep, h));
  p.setPen(QPen(QColor(0, 128, 0), 1.2));
  p.drawPath(path);
  // The sweep line lies on the edge of the clip and would lose half its width inside it.
  p.setClipping(false);
  p.setPen(QPen(palette().mid().color(), 1));
  p.drawLine(QPointF(sweep, 0), QPointF(sweep, h));
}

TLongTaskForm::TLongTaskForm(QWidget* owner, LongTaskWorker worker)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), worker_(std::move(worker)) {
  setObjectName("LongTaskForm");
  setModal(true);
  resize(kClientWidth, kClientHeight);

  auto* outer = new QFrame(this);
  outer->setFrameStyle(QFrame::Box | QFrame::Raised);
  outer->setGeometry(0, 0, kClientWidth, kClientHeight);
  outer->setObjectName("Bevel1");
  auto* inner = new QFrame(this);
  inner->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  inner->setGeometry(4, 4, kClientWidth - 8, kClientHeight - 8);
  inner->setObjectName("Bevel2");

  MsgLabel = new QLabel(this);
  MsgLabel->setObjectName("MsgLabel");
  MsgLabel->setAlignment(Qt::AlignCenter);
  MsgLabel->setGeometry(8, 10, kClientWidth - 16, 18);

  Animate = new TAnimate(this);
  Animate->setObjectName("Animate");
  Animate->move((kClientWidth - kAnimateWidth) / 2, 36);

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(kPollIntervalMs);
  connect(Timer, &QTimer::timeout, this, &TLongTaskForm::TimerTimer);

  connect(this, &QDialog::finished, Timer, &QTimer::stop);
  outer->setAttribute(Qt::WA_TransparentForMouseEvents);
  inner->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TLongTaskForm::closeEvent(QCloseEvent* event) {
  // The result becomes mrOk only through TimerTimer, so until the worker has ended a close from
  // the window system is refused.
  if (result() != mrOk) event->ignore();
}

void TLongTaskForm::TimerTimer() {
  // A worker without a finished callback, as a null thread or helper gives, counts as ended: the
  // window goes at the first poll.
  if (!worker_.finished || worker_.finished()) {
    Timer->stop();
    done(mrOk);
  }
}

void ShowLongTask(QWidget* owner, QThread* thread, const QString& message) {
  LongTaskWorker worker;
  if (thread) {
    // A thread that has already ended counts as started too; otherwise it would be started a
    // second time. The callbacks hold the bare pointer, so the thread must outlive this call.
    worker.started = [thread] { return thread->isRunning() || thread->isFinished(); };
    worker.start = [thread] { thread->start(); };
    worker.finished = [thread] { return thread->isFinished(); };
  }
  ShowLongTask(owner, worker, message);
}

void ShowLongTask(QWidget* owner, DbCreationHelper* helper, const QString& message) {
  LongTaskWorker worker;
  if (helper) {
    worker.started = [helper] { return helper->Started(); };
    worker.start = [helper] { helper->Start(); };
    worker.finished = [helper] { return helper->Finished(); };
  }
  ShowLongTask(owner, worker, message);
}

void ShowLongTask(QWidget* owner, const LongTaskWorker& worker, const QString& message) {
  TLongTaskForm form(owner, worker);
  form.Timer->start();
  form.MsgLabel->setText(message);
  form.Animate->Start();

  // The window keeps its 233 - 197 = 36 pixels beside the content. A message 300 pixels wide gives
  // a width of 336, the label at 18 and the animation at (336 - 197) / 2 = 69; a short message
  // leaves 233.
  const int w = std::max(form.fontMetrics().horizontalAdvance(message), form.Animate->width());
  const int extra = form.width() - form.Animate->width();
  const int width = w + extra;
  form.resize(width, form.height());
  form.MsgLabel->setGeometry((width - w) / 2, form.MsgLabel->y(), w, form.MsgLabel->height());
  form.Animate->move((width - form.Animate->width()) / 2, form.Animate->y());
  for (auto* bevel : form.findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (bevel->objectName() == "Bevel1") bevel->setGeometry(0, 0, width, form.height());
    if (bevel->objectName() == "Bevel2") bevel->setGeometry(4, 4, width - 8, form.height() - 8);
  }
  if (owner) form.move(CentredOver(owner->window()->geometry(), form.size()));

  // A worker that already runs is only waited for. The start comes before exec(), whose loop
  // handles the first poll.
  if (worker.started && worker.start && !worker.started()) worker.start();
  form.exec();
  form.Animate->Stop();
}
