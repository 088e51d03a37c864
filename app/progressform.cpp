#include "app/progressform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"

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
// Inside a turn of a wait on the server (TurnWhileWaitingOnServer).
bool turning = false;

// The turns of a wait on the server leave out what the program would start in
// the middle of it. The user's input is taken in them, and held by the
// WaitHold: left in the window system's queue it would go to whatever window
// has the keyboard once the wait is over, a box that says what came of the
// wait among them.
constexpr QEventLoop::ProcessEventsFlags kWaitingTurn =
    QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;

// A key the user typed during a wait, for the widget that had the keyboard then.
struct HeldKey {
  QPointer<QWidget> to;
  std::unique_ptr<QEvent> event;
  // Typed into a window that was there before the wait: given back once no
  // wait is under way, not in the middle of one.
  bool beforeTheWait;
};

// Keeps the windows that were there when the outermost wait on the server
// began still while the interface thread waits: none is painted (the archive
// window's lists read the archive as they paint) and none is told that the
// focus or the active window changed (the line coming up may take the
// activation, and a field or list that loses the focus checks or reads what it
// shows); what the user types into them is held for the widget it was typed
// into. A window that comes up during the wait (the waiting line, a box that
// says what came of it, a dialog that asks for a password) is the user's
// window as outside a wait: painted, given the focus and the keys at once.
// Everything held is given back after the wait: the windows are painted, the
// widgets whose focus or activation changed are told, the keys reach their
// widgets once no window the user has not worked in stands over them.
class WaitHold : public QObject {
 public:
  // The windows there at the outermost wait's start, and the widget that had
  // the keyboard then.
  std::vector<QPointer<QWidget>> windows;
  QPointer<QWidget> focusAtStart;
  // Windows whose paints were held.
  std::vector<QPointer<QWidget>> unpainted;
  // The last news of the focus or the activation that each widget was not told.
  std::vector<std::pair<QPointer<QWidget>, QEvent::Type>> untoldFocus;
  std::vector<std::pair<QPointer<QWidget>, QEvent::Type>> untoldActivation;
  std::deque<HeldKey> keys;

  void Begin() {
    windows.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) windows.emplace_back(w);
    focusAtStart = QApplication::focusWidget();
  }
  bool Held(const QWidget* window) const {
    if (!window) return false;
    for (const QPointer<QWidget>& w : windows)
      if (w == window) return true;
    return false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (event->isInputEvent() || type == QEvent::InputMethod) return Input(watched, event);
    const bool paint = type == QEvent::Paint;
    const bool focus = type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::FocusAboutToChange;
    const bool activation =
        type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::ActivationChange;
    if (!paint && !focus && !activation) return false;
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* window = widget->window();
    if (shownLine && window == shownLine->Window()) return false;
    if (!Held(window)) return false;
    if (paint)
      Note(unpainted, window);
    else if (type == QEvent::FocusIn || type == QEvent::FocusOut)
      Note(untoldFocus, widget, type);
    else if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate)
      Note(untoldActivation, widget, type);
    return true;
  }

 private:
  static void Note(std::vector<QPointer<QWidget>>& list, QWidget* w) {
    for (const QPointer<QWidget>& p : list)
      if (p == w) return;
    list.emplace_back(w);
  }
  static void Note(std::vector<std::pair<QPointer<QWidget>, QEvent::Type>>& list, QWidget* w, QEvent::Type type) {
    for (auto& [p, t] : list)
      if (p == w) {
        t = type;
        return;
      }
    list.emplace_back(w, type);
  }
  // The top-level widget an input event is aimed at (through its window or
  // one of its widgets); null for anything else.
  static QWidget* WindowOf(QObject* watched) {
    if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window();
    if (!watched->isWindowType()) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == watched) return w;
    return nullptr;
  }
  bool Input(QObject* watched, QEvent* event) {
    QWidget* window = WindowOf(watched);
    const bool line = shownLine && window && window == shownLine->Window();
    const bool held = line || Held(window);
    // A window that came up during the wait takes its input outside the
    // wait's turns (in its own loop); inside them nothing takes any.
    if (!turning && !held) return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride) {
      // Taken as a key for its widget, never as a command of the window's
      // in the middle of the wait.
      event->accept();
      return true;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return true;
    QWidget* to = nullptr;
    if (line) {
      // The line is shown beside the window in use, which keeps the keyboard.
      to = focusAtStart;
    } else if (watched->isWidgetType()) {
      to = static_cast<QWidget*>(watched);
    } else if (window) {
      to = QApplication::focusWidget();
      if (!to || to->window() != window) to = window->focusWidget();
      if (!to) to = window;
    }
    if (to) keys.push_back({to, std::unique_ptr<QEvent>(event->clone()), held});
    return true;
  }
};
WaitHold* waitHold = nullptr;

// The program's posted work that came during a wait, for after it.
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> heldWork;

// Whether a window the user has not worked in (a box, a dialog) stands over `w`.
bool UnderAnotherWindow(const QWidget* w) {
  const QWidget* modal = QApplication::activeModalWidget();
  return modal && modal != w->window() && !modal->isAncestorOf(w);
}

// Looked at again after this while the widget a held key is for is not free.
constexpr int kKeysTriedEveryMs = 50;
bool keysDue = false;

void GiveBackKeys();

void GiveBackKeysLater(int afterMs) {
  if (keysDue || !waitHold || waitHold->keys.empty()) return;
  keysDue = true;
  QTimer::singleShot(afterMs, QCoreApplication::instance(), [] {
    keysDue = false;
    GiveBackKeys();
  });
}

// One held key a turn, in the order typed: each reaches its widget as the
// user's key would, whatever the one before it opened. A key for a window
// that was closed meanwhile (the user's answer to the box closed it) goes
// with it.
void GiveBackKeys() {
  while (!waitHold->keys.empty() && !(waitHold->keys.front().to && waitHold->keys.front().to->isVisible()))
    waitHold->keys.pop_front();
  if (waitHold->keys.empty()) return;
  HeldKey& next = waitHold->keys.front();
  if (turning || (next.beforeTheWait && WaitingOnServer()) || UnderAnotherWindow(next.to)) {
    GiveBackKeysLater(kKeysTriedEveryMs);
    return;
  }
  const QPointer<QWidget> to = next.to;
  const std::unique_ptr<QEvent> key = std::move(next.event);
  waitHold->keys.pop_front();
  GiveBackKeysLater(0);
  QCoreApplication::sendEvent(to, key.get());
}

// Tells the widgets of the held windows what changed of the focus and the
// active window during the wait, as it stands now.
void TellFocus(const std::vector<std::pair<QPointer<QWidget>, QEvent::Type>>& focus,
               const std::vector<std::pair<QPointer<QWidget>, QEvent::Type>>& activation) {
  for (const auto& [w, type] : activation) {
    if (!w || w->isActiveWindow() != (type == QEvent::WindowActivate)) continue;
    QEvent news(type);
    QCoreApplication::sendEvent(w, &news);
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.prepend(w);
    for (const QPointer<QWidget> child : all) {
      if (!child) continue;
      QEvent change(QEvent::ActivationChange);
      QCoreApplication::sendEvent(child, &change);
    }
  }
  for (const auto& [w, type] : focus) {
    if (!w || w->hasFocus() != (type == QEvent::FocusIn)) continue;
    QFocusEvent news(type, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(w, &news);
  }
}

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
  Place();
  ProgressBar1->setValue(0);
  CancelPressed = false;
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

ServerWait::ServerWait() {
  if (serverWaits++ > 0) return;
  if (!waitHold) waitHold = new WaitHold;
  waitHold->Begin();
  QCoreApplication::instance()->installEventFilter(waitHold);
}

ServerWait::~ServerWait() {
  if (--serverWaits > 0) return;
  QCoreApplication::instance()->removeEventFilter(waitHold);
  waitHold->windows.clear();
  for (const QPointer<QWidget>& w : std::exchange(waitHold->unpainted, {}))
    if (w) w->update();
  auto focus = std::exchange(waitHold->untoldFocus, {});
  auto activation = std::exchange(waitHold->untoldActivation, {});
  if (!focus.empty() || !activation.empty())
    PostOutsideServerWaits(QCoreApplication::instance(),
                           [focus = std::move(focus), activation = std::move(activation)] { TellFocus(focus, activation); });
  for (auto& [context, work] : std::exchange(heldWork, {}))
    if (context) PostOutsideServerWaits(context, std::move(work));
  GiveBackKeysLater(0);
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

void TurnWhileWaitingOnServer() {
  const bool outer = !turning;
  turning = true;
  QCoreApplication::processEvents(kWaitingTurn);
  if (!outer) return;
  turning = false;
  // Keys taken in this turn for a window that came up during the wait.
  GiveBackKeysLater(0);
}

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
