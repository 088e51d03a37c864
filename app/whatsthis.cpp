/*
 * An event filter on the whole application turns a plain F1 press into a router call with the
 * first positive helpContext found from the focus widget up through its parents.
 */
#include "app/whatsthis.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

TWhatsThis::TWhatsThis(Router router, QObject* parent) : QObject(parent), router_(std::move(router)) {
  qApp->installEventFilter(this);
}

int TWhatsThis::HelpContextOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    bool ok = false;
    int context = w->property("helpContext").toInt(&ok);
    // A missing property, text that is no number, zero or a negative value sends the search on to
    // the parent.
    if (ok && context > 0) return context;
  }
  return 0;
}

bool TWhatsThis::eventFilter(QObject* watched, QEvent* event) {
  // A window's own F1 command comes first: the shortcut takes the key before it
  // arrives here as a key press.
  if (active_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && watched->isWidgetType()) {
    QWidget* focus = QApplication::focusWidget();
    QWidget* from = focus ? focus : static_cast<QWidget*>(watched);
    if (int context = HelpContextOf(from); context > 0) {
      router_(context);
      // The key stops here; with no context found it goes on as usual.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}
