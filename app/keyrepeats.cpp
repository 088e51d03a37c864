#include "app/keyrepeats.h"

#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "app/waitstate.h"

namespace {

// The keys held down now, each with the window its press went to.
struct Pressed {
  int key;
  QPointer<QWidget> window;
};
std::vector<Pressed> pressed;

}  // namespace

bool RepeatForAnotherWindow(QObject* receiver, QEvent* event) {
  const QEvent::Type type = event->type();
  // The shortcut map asks (ShortcutOverride) before the press is delivered,
  // and a shortcut that takes the press keeps it from being delivered at all.
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  QWidget* window = WindowOfEvent(receiver);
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
