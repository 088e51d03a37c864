#include "app/keyrepeats.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <vector>

namespace {

// The keys held down now, each with the window its press went to.
struct Pressed {
  int key;
  QPointer<QWidget> window;
};
std::vector<Pressed> pressed;

// The top-level widget a key event is aimed at: through one of its widgets
// or its platform window.
QWidget* WindowOf(QObject* receiver) {
  if (receiver->isWidgetType()) return static_cast<QWidget*>(receiver)->window();
  if (!receiver->isWindowType()) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == receiver) return w;
  return nullptr;
}

}  // namespace

bool RepeatForAnotherWindow(QObject* receiver, QEvent* event) {
  const QEvent::Type type = event->type();
  // The shortcut map asks (ShortcutOverride) before the press is delivered,
  // and a shortcut that takes the press keeps it from being delivered at all.
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  QWidget* window = WindowOf(receiver);
  if (!window) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  auto at = std::find_if(pressed.begin(), pressed.end(), [&](const Pressed& p) { return p.key == key->key(); });
  if (!key->isAutoRepeat()) {
    if (type == QEvent::KeyRelease) {
      if (at != pressed.end()) pressed.erase(at);
    } else if (at == pressed.end()) {
      pressed.push_back({key->key(), window});
    } else {
      at->window = window;
    }
    return false;
  }
  if (at != pressed.end() && at->window == window && window->isVisible()) return false;
  // Taken as the widget's own, as Qt asks it, so that no shortcut acts on it.
  if (type == QEvent::ShortcutOverride) event->accept();
  return true;
}
