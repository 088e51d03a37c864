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
  // The window system's time of the key's last release, while the key may
  // still be held: X repeats a held key as a release and a press of one
  // time, and Qt marks the pair as a repeat only where the press already
  // waits in its queue as it reads the release; else both come unmarked.
  ulong releasedAt = 0;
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
  bool repeat = key->isAutoRepeat();
  if (!repeat && type != QEvent::KeyRelease && at != pressed.end() && at->releasedAt != 0)
    repeat = key->timestamp() == at->releasedAt;
  if (!repeat) {
    if (type == QEvent::KeyRelease) {
      // Kept until a press of another time shows the key was let go.
      if (at != pressed.end()) at->releasedAt = key->timestamp();
    } else if (at == pressed.end()) {
      pressed.push_back({key->key(), window});
    } else {
      at->window = window;
      at->releasedAt = 0;
    }
    return false;
  }
  if (at != pressed.end() && at->window == window && window->isVisible()) return false;
  // Taken as the widget's own, as Qt asks it, so that no shortcut acts on it.
  if (type == QEvent::ShortcutOverride) event->accept();
  return true;
}
