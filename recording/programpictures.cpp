/*
 * Reads pictures from Qt resources and keeps one shared table of numbered cursors, which
 * registration fills and lookup reads.
 */
#include "recording/programpictures.h"

#include <QFile>
#include <map>

namespace {

// Built on first call, so it exists whenever a cursor is registered.
std::map<int, QCursor>& Cursors() {
  static std::map<int, QCursor> cursors;
  return cursors;
}

}  // namespace

QPixmap ProgramBitmap(const QString& name) {
  const QString path = QStringLiteral(":/recording/") + name;
  if (!QFile::exists(path)) return QPixmap();
  return QPixmap(path);
}

void RegisterScreenCursor(int id, const QCursor& cursor) { Cursors()[id] = cursor; }

QCursor ScreenCursor(int id) {
  const auto it = Cursors().find(id);
  return it == Cursors().end() ? QCursor(Qt::ArrowCursor) : it->second;
}

void RegisterProgramCursors() {
  const QPixmap circle = ProgramBitmap(QStringLiteral("CURSOR_CIRCLE"));
  // Without the picture, number 1 stays unregistered and ScreenCursor(1) falls back.
  if (!circle.isNull()) RegisterScreenCursor(1, QCursor(circle, circle.width() / 2, circle.height() / 2));
}
