#include "app/progressform.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "app/application.h"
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
// The property of a window's "Выход" (HeldAsAClose).
constexpr char kClosesItsWindow[] = "z8ClosesItsWindow";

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

// A key the user typed during a wait (or an input method's text), for the
// widget that had the keyboard then.
struct HeldKey {
  QPointer<QWidget> to;
  std::unique_ptr<QEvent> event;
  // Typed into a window that was there before the wait: given back once no
  // wait is under way, not in the middle of one.
  bool beforeTheWait;
};

// The held key being given back now, and the question whether its widget
// takes it as its own: the program's own, which no filter holds.
const QEvent* givenBack = nullptr;

// Whether `event` is the program's giving back of a held key: the key itself,
// or the question Qt asks its widget before the shortcut map sees it (sent,
// not from the window system).
bool GivenBack(const QEvent* event) {
  if (!givenBack) return false;
  return event == givenBack || (event->type() == QEvent::ShortcutOverride && !event->spontaneous());
}

// Installs the keeper of the keys' order while held keys remain (see KeysBehind).
void KeepKeysInOrder(bool keep);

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
  // Closes asked for during the wait, in the order asked (ClosePending).
  std::vector<QPointer<QWidget>> closes;
  // The application was told to quit during the wait (the desktop's session
  // ends): Qt would close every window and end every loop in the middle of it.
  bool quit = false;
  // A key whose press was taken as a close: its release goes with it.
  int closeKey = 0;

  void Begin() {
    closeKey = 0;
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
    if (type == QEvent::Quit && watched == QCoreApplication::instance()) {
      quit = true;
      event->ignore();
      return true;
    }
    if (type == QEvent::Close) return HoldClose(watched, event);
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
  // A close of a window the wait holds, or of any inside a turn, whoever
  // asked for it (the window system, the window's own "Выход"): it would take
  // the window away, or end the program, in the middle of the wait. Held for
  // after the wait; the waiting line's own goes with the wait.
  bool HoldClose(QObject* watched, QEvent* event) {
    if (watched->isWidgetType() ? !static_cast<QWidget*>(watched)->isWindow() : !watched->isWindowType()) return false;
    QWidget* window = WindowOf(watched);
    if (!window || !window->isVisible()) return false;
    const bool line = shownLine && window == shownLine->Window();
    if (!line && !turning && !Held(window)) return false;
    if (!line) Note(closes, window);
    event->ignore();
    return true;
  }
  // Whether `event` is a click on `window`'s "Выход" or its shortcut typed
  // (HeldAsAClose); the release of a key taken so goes with it.
  bool AsksClose(QObject* watched, QEvent* event, QWidget* window, bool clickedInIt) {
    if (!window) return false;
    switch (event->type()) {
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!clickedInIt || mouse->button() != Qt::LeftButton) return false;
        QWidget* at = watched->isWidgetType()
                          ? static_cast<QWidget*>(watched)
                          : window->childAt(window->mapFromGlobal(mouse->globalPosition().toPoint()));
        for (; at; at = at->isWindow() ? nullptr : at->parentWidget())
          if (at->property(kClosesItsWindow).toBool()) return at->isEnabled();
        return false;
      }
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence typed(key->keyCombination());
        for (QAction* action : window->actions())
          if (action->property(kClosesItsWindow).toBool() && action->isEnabled() && action->shortcuts().contains(typed)) {
            closeKey = key->key();
            return true;
          }
        return false;
      }
      case QEvent::KeyRelease:
        if (closeKey == 0 || static_cast<QKeyEvent*>(event)->key() != closeKey) return false;
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) closeKey = 0;
        return true;
      default: return false;
    }
  }
  bool Input(QObject* watched, QEvent* event) {
    if (GivenBack(event)) return false;
    QWidget* window = WindowOf(watched);
    const bool line = shownLine && window && window == shownLine->Window();
    const bool held = line || Held(window);
    // A window that came up during the wait takes its input outside the
    // wait's turns (in its own loop); inside them nothing takes any.
    if (!turning && !held) return false;
    // Typed into the line, a key is the window in use's.
    QWidget* const closing = line ? (focusAtStart ? focusAtStart->window() : nullptr) : window;
    if (AsksClose(watched, event, closing, !line)) {
      Note(closes, closing);
      return true;
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::ShortcutOverride) {
      // Taken as a key for its widget, never as a command of the window's
      // in the middle of the wait.
      event->accept();
      return true;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::InputMethod) return true;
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
    if (to) Hold(to, event, held);
    return true;
  }

 public:
  // The top-level widget an input event is aimed at; null for anything else.
  static QWidget* Window(QObject* watched) { return WindowOf(watched); }
  // Holds a clone of `event` for `to`, behind the keys held before it.
  void Hold(QWidget* to, QEvent* event, bool beforeTheWait) {
    keys.push_back({to, std::unique_ptr<QEvent>(event->clone()), beforeTheWait});
    KeepKeysInOrder(true);
  }
};
WaitHold* waitHold = nullptr;

// The closes the waits held, in the order asked, still to be acted on, and
// a quit held after them.
std::deque<QPointer<QWidget>> heldCloses;
bool heldQuit = false;
// Looked at again after this while a window is halfway shown.
constexpr int kClosesTriedEveryMs = 50;
bool closesDue = false;

void ActOnHeldCloses();

void ActOnHeldClosesLater(int afterMs) {
  if (closesDue || (heldCloses.empty() && !heldQuit)) return;
  closesDue = true;
  const auto act = [] {
    closesDue = false;
    ActOnHeldCloses();
  };
  if (afterMs == 0)
    PostOutsideServerWaits(QCoreApplication::instance(), act);
  else
    QTimer::singleShot(afterMs, QCoreApplication::instance(),
                       [act] { PostOutsideServerWaits(QCoreApplication::instance(), act); });
}

// A window whose showing has begun and not ended (a wait in its show event):
// its event loop has not begun, so a close now would leave that loop waiting
// on a hidden window.
bool AWindowHalfShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->testAttribute(Qt::WA_DontShowOnScreen) &&
        !(w->windowHandle() && w->windowHandle()->isVisible()))
      return true;
  return false;
}

// One step a turn: each step's close ends the loop of the window it closes,
// and the code after that loop runs before the next step.
void ActOnHeldCloses() {
  while (!heldCloses.empty() && !(heldCloses.front() && heldCloses.front()->isVisible())) heldCloses.pop_front();
  if (ProgramEnding()) {
    heldCloses.clear();
    heldQuit = false;
    return;
  }
  if (heldCloses.empty()) {
    if (!heldQuit) return;
    if (AWindowHalfShown()) {
      ActOnHeldClosesLater(kClosesTriedEveryMs);
      return;
    }
    // Qt closes every window, each as its own close does, and ends the loops.
    heldQuit = false;
    QCoreApplication::quit();
    return;
  }
  const QPointer<QWidget> target = heldCloses.front();
  const QPointer<QWidget> over = QApplication::activeModalWidget();
  if (over && over != target) {
    over->close();
    // A window that asks first and is kept keeps the user's close too.
    if (over && over->isVisible()) heldCloses.pop_front();
    ActOnHeldClosesLater(0);
    return;
  }
  if (AWindowHalfShown()) {
    ActOnHeldClosesLater(kClosesTriedEveryMs);
    return;
  }
  heldCloses.pop_front();
  target->close();
  ActOnHeldClosesLater(0);
}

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

// Whether the held key press `key` for `to` is a command of its window (the
// key of an action or a shortcut there) that the widget does not take as its
// own: what the shortcut map finds when that window is the active one.
bool CommandKey(QWidget* to, const QKeyEvent& key) {
  QKeyEvent probe(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.text(), key.isAutoRepeat(), key.count());
  probe.ignore();
  const QEvent* before = std::exchange(givenBack, &probe);
  QCoreApplication::sendEvent(to, &probe);
  givenBack = before;
  if (probe.isAccepted()) return false;
  const QKeySequence typed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
  const auto matches = [&typed](const QList<QKeySequence>& sequences) {
    for (const QKeySequence& sequence : sequences)
      if (sequence.matches(typed) == QKeySequence::ExactMatch) return true;
    return false;
  };
  const QWidget* window = to->window();
  for (const QAction* a : window->findChildren<QAction*>())
    if (a->isEnabled() && matches(a->shortcuts())) return true;
  for (const QWidget* w = to; w; w = w->isWindow() ? nullptr : w->parentWidget())
    for (const QAction* a : w->actions())
      if (a->isEnabled() && matches(a->shortcuts())) return true;
  for (const QShortcut* s : window->findChildren<QShortcut*>())
    if (s->isEnabled() && matches(s->keys())) return true;
  return false;
}

// Drops the held command key at `at` and the release of it that follows.
void DropCommand(std::deque<HeldKey>& keys, std::size_t at) {
  const auto* press = static_cast<const QKeyEvent*>(keys[at].event.get());
  const QPointer<QWidget> to = keys[at].to;
  const int code = press->key();
  keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t i = at; i < keys.size(); ++i) {
    if (keys[i].to != to || keys[i].event->type() != QEvent::KeyRelease) continue;
    const auto* release = static_cast<const QKeyEvent*>(keys[i].event.get());
    if (release->key() != code || release->isAutoRepeat()) continue;
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// The window whose activation was asked for a held key.
QPointer<QWidget> activationAsked;

// One held key a turn, in the order typed, each to the widget it was typed
// into as the user's key would reach it: once its window is the active one
// again, through the shortcut map, so that a command's key (Enter, F2,
// Ctrl+F, ...) gives its command and a plain key reaches the widget, whatever
// the one before it opened. The activation that went with the waiting line
// or a box is asked back for the window typed into. While a window the user
// had not seen when he typed (a box, a dialog) stands over a window, its
// keys wait for it to be answered, in their order; its command keys go (under
// that window they would reach the widget beneath as plain keys, and the
// command was meant for what he saw then). A key for a window that was
// closed meanwhile (the user's answer to the box closed it) goes with it.
// The keys of another window go on meanwhile.
void GiveBackKeys() {
  std::deque<HeldKey>& keys = waitHold->keys;
  if (turning) {
    GiveBackKeysLater(kKeysTriedEveryMs);
    return;
  }
  std::vector<const QWidget*> waiting;
  for (std::size_t i = 0; i < keys.size();) {
    HeldKey& next = keys[i];
    if (!next.to || !next.to->isVisible()) {
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    QWidget* window = next.to->window();
    if (std::find(waiting.begin(), waiting.end(), window) != waiting.end()) {
      ++i;
      continue;
    }
    bool wait = next.beforeTheWait && WaitingOnServer();
    if (!wait && UnderAnotherWindow(next.to)) {
      // Every command key held for the window goes; it was typed before the
      // window over it came.
      const std::size_t before = keys.size();
      for (std::size_t j = i; j < keys.size();) {
        HeldKey& k = keys[j];
        if (k.to && k.to->window() == window && k.event->type() == QEvent::KeyPress &&
            CommandKey(k.to, *static_cast<QKeyEvent*>(k.event.get())))
          DropCommand(keys, j);
        else
          ++j;
      }
      if (keys.size() != before) continue;
      // Once that window has gone, the activation is asked afresh.
      if (activationAsked == window) activationAsked = nullptr;
      wait = true;
    } else if (!wait && !window->isActiveWindow()) {
      // Asked once each time the activation went nowhere (with the waiting
      // line, a box, or a window that came over this one and went). A window
      // that went as its activation came is nowhere too: the window system
      // may leave the activation on it after it is hidden.
      const QWidget* active = QApplication::activeWindow();
      if (active && active->isVisible()) {
        activationAsked = nullptr;
      } else if (activationAsked != window) {
        activationAsked = window;
        window->activateWindow();
      }
      wait = true;
    }
    if (wait) {
      waiting.push_back(window);
      ++i;
      continue;
    }
    const QPointer<QWidget> to = next.to;
    const std::unique_ptr<QEvent> key = std::move(next.event);
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    activationAsked = nullptr;
    GiveBackKeysLater(0);
    const QEvent* before = std::exchange(givenBack, key.get());
    QCoreApplication::sendEvent(to, key.get());
    givenBack = before;
    return;
  }
  if (keys.empty())
    KeepKeysInOrder(false);
  else
    GiveBackKeysLater(kKeysTriedEveryMs);
}

// Whether what the user types into `window` now comes after held keys: some
// are for that window, or one could be given back now.
bool BehindHeldKeys(const QWidget* window) {
  for (const HeldKey& k : waitHold->keys) {
    if (!k.to || !k.to->isVisible()) continue;
    if (k.to->window() == window) return true;
    if (!UnderAnotherWindow(k.to) && k.to->window()->isActiveWindow()) return true;
  }
  return false;
}

// While held keys remain outside a wait, what the user types next comes after
// them: a key from the window system (or an input method's text) for a window
// whose keys are held, or while a held key can be given back, is held behind
// them. A window that came up over the held keys' windows (a box, a dialog)
// takes its own keys at once: the held ones wait for it to go.
class KeysBehind : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (WaitingOnServer() || !waitHold || waitHold->keys.empty()) return false;
    const QEvent::Type type = event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
    // The window system's keys come spontaneous; an input method's text is
    // sent to the widget with the keyboard.
    if (key ? !event->spontaneous() : (type != QEvent::InputMethod || GivenBack(event))) return false;
    QWidget* window = WaitHold::Window(watched);
    if (!window || !BehindHeldKeys(window)) return false;
    if (type == QEvent::ShortcutOverride) {
      // Taken as a key for its widget, as in a wait: the shortcut map sees it
      // when it is given back.
      event->accept();
      return true;
    }
    QWidget* to = watched->isWidgetType() ? static_cast<QWidget*>(watched) : QApplication::focusWidget();
    if (!to || to->window() != window) to = window->focusWidget();
    if (!to) to = window;
    waitHold->Hold(to, event, true);
    GiveBackKeysLater(0);
    return true;
  }
};
KeysBehind* keysBehind = nullptr;
bool keysKeptInOrder = false;

void KeepKeysInOrder(bool keep) {
  if (keep == keysKeptInOrder) return;
  keysKeptInOrder = keep;
  if (!keysBehind) keysBehind = new KeysBehind;
  if (keep)
    QCoreApplication::instance()->installEventFilter(keysBehind);
  else
    QCoreApplication::instance()->removeEventFilter(keysBehind);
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
  // The user's closes first: the work and the keys held for the windows they
  // take away go with them.
  for (QPointer<QWidget>& w : std::exchange(waitHold->closes, {})) heldCloses.push_back(std::move(w));
  if (std::exchange(waitHold->quit, false)) heldQuit = true;
  ActOnHeldClosesLater(0);
  waitHold->windows.clear();
  // Each widget of a held window is asked to paint, not the window alone: the
  // window's own update leaves what its widgets' held paints emptied (a
  // list's title row and the rows a step moved) empty on the screen.
  for (const QPointer<QWidget>& w : std::exchange(waitHold->unpainted, {})) {
    if (!w) continue;
    w->update();
    for (QWidget* c : w->findChildren<QWidget*>()) c->update();
  }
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

void HeldAsAClose(QObject* control) { control->setProperty(kClosesItsWindow, true); }

bool ClosePending() {
  const auto live = [](const QPointer<QWidget>& w) { return w && w->isVisible(); };
  return heldQuit || std::any_of(heldCloses.begin(), heldCloses.end(), live) ||
         (waitHold && (waitHold->quit || std::any_of(waitHold->closes.begin(), waitHold->closes.end(), live)));
}
