#pragma once
// What a person checks on a window's picture, as tests: nothing is cut off
// (every shown control lies inside its parent, every caption fits its
// control), the texts are there, and curves stay inside their rows.

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

namespace z8test {

// The shown controls of `window` that stick out of their parent, and the
// one-line captions of labels and buttons that are wider than their control.
// An empty list means nothing is cut off.
inline QStringList CutOffParts(const QWidget& window) {
  QStringList cut;
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || w->isWindow()) continue;
    const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    const QWidget* parent = w->parentWidget();
    if (parent && !parent->rect().contains(w->geometry()))
      cut << QStringLiteral("%1 outside its parent (%2,%3 %4x%5 in %6x%7)")
                 .arg(name)
                 .arg(w->x())
                 .arg(w->y())
                 .arg(w->width())
                 .arg(w->height())
                 .arg(parent->width())
                 .arg(parent->height());
    // An icon-only tool button shows its icon, not its caption.
    const auto* tool = qobject_cast<const QToolButton*>(w);
    if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull()) continue;
    // A text control lower than its text is cut off at top and bottom.
    if (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QComboBox*>(w)) {
      const int least = qobject_cast<const QLabel*>(w) ? w->fontMetrics().height() : w->minimumSizeHint().height();
      if (w->height() < least) cut << QStringLiteral("%1 is %2 px high, needs %3").arg(name).arg(w->height()).arg(least);
    }
    QString text;
    int room = 0;
    if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->wordWrap() && label->textFormat() != Qt::RichText &&
                                                          !Qt::mightBeRichText(label->text())) {
      text = label->text();
      room = label->contentsRect().width() - 2 * label->margin() - (label->indent() > 0 ? label->indent() : 0);
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      // A button's caption shares its room with its frame, icon and indicator;
      // its size hint says what it needs.
      text = button->text();
      room = button->width() - (button->sizeHint().width() - button->fontMetrics().horizontalAdvance(button->text()));
    }
    text.remove('&');
    if (text.isEmpty() || text.contains('\n')) continue;
    const int need = w->fontMetrics().horizontalAdvance(text);
    if (need > room) cut << QStringLiteral("\"%1\" of %2 needs %3 px, has %4").arg(text, name).arg(need).arg(room);
  }
  return cut;
}

// Pixels of `colour` in the rows top..bottom (inclusive) and columns left..right (exclusive).
inline int InkInBand(const QImage& image, QRgb colour, int top, int bottom, int left = 0, int right = -1) {
  if (right < 0) right = image.width();
  int ink = 0;
  for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y)
    for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x)
      ink += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
  return ink;
}

// Dark pixels (a trace on a light page) in the rows top..bottom (inclusive)
// and columns left..right (exclusive).
inline int DarkInBand(const QImage& image, int top, int bottom, int left = 0, int right = -1) {
  if (right < 0) right = image.width();
  int ink = 0;
  for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y)
    for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x) ink += qGray(image.pixel(x, y)) < 96;
  return ink;
}

}  // namespace z8test
