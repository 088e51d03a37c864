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
  // The window system's time of the key's release, while the key may still
  // be held: X repeats a held key as a release and a press of one time, and
  // Qt marks the pair as a repeat only where the press already waits in its
  // queue as it reads the release; else both come unmarked. Any key event of
  // another time shows the key was let go.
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
  std::erase_if(pressed, [&](const Pressed& p) { return p.releasedAt != 0 && p.releasedAt != key->timestamp(); });
  auto at = std::find_if(pressed.begin(), pressed.end(), [&](const Pressed& p) { return p.key == key->key(); });
  // A released key still noted was released at this very time.
  bool repeat = key->isAutoRepeat() || (type != QEvent::KeyRelease && at != pressed.end() && at->releasedAt != 0);
  if (!repeat) {
    if (type == QEvent::KeyRelease) {
      // Kept until an event of another time, unless the release's time is unknown.
      if (at != pressed.end() && key->timestamp() != 0)
        at->releasedAt = key->timestamp();
      else if (at != pressed.end())
        pressed.erase(at);
    } else if (at == pressed.end()) {
      pressed.push_back({key->key(), window});
    } else {
      at->window = window;
    }
    return false;
  }
  // The key is held again; its shortcut check came before with the same time.
  if (type == QEvent::KeyPress && at != pressed.end()) at->releasedAt = 0;
  if (at != pressed.end() && at->window == window && window->isVisible()) return false;
  // Taken as the widget's own, as Qt asks it, so that no shortcut acts on it.
  if (type == QEvent::ShortcutOverride) event->accept();
  return true;
}

std::size_t KeysNotedHeld() { return pressed.size(); }
