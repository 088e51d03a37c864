#include "app/windowplacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace {

bool Framed(const QWidget* window) {
  const Qt::WindowType type = window->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop &&
         !window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

QMargins KnownFrame(const QWidget* window) {
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                       outer.bottom() - inner.bottom());
  // A window never framed may hold an empty frame rectangle, which reads as
  // negative margins: no frame known.
  if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return {};
  return frame;
}

// The frames of the program's shown windows but `window`: the widest, and
// whether any of them is of a window in its normal state. A maximised
// window's frame is the one the window manager gives maximised windows, most
// often without the borders that a normal window has.
struct ShownFrames {
  QMargins widest;
  bool anyNormal = false;
};

ShownFrames FramesOfShownWindows(const QWidget* window) {
  ShownFrames shown;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible() || !Framed(other)) continue;
    const QMargins m = KnownFrame(other);
    if (m.isNull()) continue;
    if (!other->isMaximized() && !other->isFullScreen()) shown.anyNormal = true;
    shown.widest = QMargins(std::max(shown.widest.left(), m.left()), std::max(shown.widest.top(), m.top()),
                            std::max(shown.widest.right(), m.right()), std::max(shown.widest.bottom(), m.bottom()));
  }
  return shown;
}

}  // namespace

QPoint CentredOver(const QRect& over, QSize size) {
  return QPoint(over.left() + (over.width() - size.width()) / 2, over.top() + (over.height() - size.height()) / 2);
}

QRect InnerRectWithin(const QRect& wished, const QMargins& frame, const QRect& area) {
  const QSize room = area.size().shrunkBy(frame);
  const QSize size(std::clamp(wished.width(), 1, std::max(room.width(), 1)),
                   std::clamp(wished.height(), 1, std::max(room.height(), 1)));
  QRect outer(wished.topLeft() - QPoint(frame.left(), frame.top()), size.grownBy(frame));
  // Right and bottom first: a frame larger than the area after all keeps its
  // title bar and left border on the screen.
  if (outer.right() > area.right()) outer.moveRight(area.right());
  if (outer.bottom() > area.bottom()) outer.moveBottom(area.bottom());
  if (outer.left() < area.left()) outer.moveLeft(area.left());
  if (outer.top() < area.top()) outer.moveTop(area.top());
  return QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size);
}

QMargins FrameMarginsOf(const QWidget* window) {
  if (!Framed(window)) return {};
  const QMargins own = KnownFrame(window);
  if (!own.isNull()) return own;
  return FramesOfShownWindows(window).widest;
}

QRect AvailableAreaOf(const QWidget* window) {
  const QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void PlaceWithinScreen(QWidget* window, QPoint frameTopLeft, QSize size) {
  const QMargins frame = FrameMarginsOf(window);
  // The screen that the place asked for lies on most, which need not be the
  // one the window is on now: a placement kept on a second screen, a dialog
  // centred over a window there.
  const QRect wishedFrame(frameTopLeft, size.grownBy(frame));
  const QScreen* screen = nullptr;
  qint64 most = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(wishedFrame);
    const qint64 shared = qint64(common.width()) * common.height();
    if (shared > most) {
      most = shared;
      screen = s;
    }
  }
  const QRect area = screen ? screen->availableGeometry() : AvailableAreaOf(window);
  const QRect inner = InnerRectWithin(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), size), frame, area);
  if (window->testAttribute(Qt::WA_WState_Created)) {
    // A window that has a window of the system already is placed by its own
    // area, with its frame as far as it is known.
    window->setGeometry(inner);
  } else {
    // Not made yet: the position given is the frame's, which the window
    // manager keeps whatever the frame turns out to be.
    window->move(inner.topLeft() - QPoint(frame.left(), frame.top()));
    window->resize(inner.size());
  }
}

void PlaceAgainOnceFramed(QWidget* window) {
  struct OnceFramed : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
      // The frame is known at the showing on some platforms, after the window
      // manager has framed the window (which moves it) on others.
      if (event->type() != QEvent::Show && event->type() != QEvent::Move && event->type() != QEvent::Resize)
        return false;
      auto* w = static_cast<QWidget*>(watched);
      if (!w->isVisible() || KnownFrame(w).isNull()) return false;
      deleteLater();
      w->removeEventFilter(this);
      const QRect frame = w->frameGeometry();
      if (!w->isMaximized() && !w->isFullScreen() && !AvailableAreaOf(w).contains(frame))
        PlaceWithinScreen(w, frame.topLeft(), w->size());
      return false;
    }
  };
  window->installEventFilter(new OnceFramed(window));
}

void PlaceOverScreen(QWidget* window) {
  // Where only maximised windows are shown, the borders of a normal frame are
  // not known: the window is maximised too, its frame then the one known,
  // so that it is shown with the size the window manager leaves it.
  if (KnownFrame(window).isNull() && Framed(window)) {
    const ShownFrames shown = FramesOfShownWindows(window);
    if (!shown.widest.isNull() && !shown.anyNormal) {
      TakeTheScreen(window);
      return;
    }
  }
  const QRect area = AvailableAreaOf(window);
  PlaceWithinScreen(window, area.topLeft(), area.size());
}

void TakeTheScreen(QWidget* window) {
  const QRect area = AvailableAreaOf(window);
  PlaceWithinScreen(window, area.topLeft(), area.size());
  window->setWindowState((window->windowState() & ~(Qt::WindowMinimized | Qt::WindowFullScreen)) |
                         Qt::WindowMaximized);
}
