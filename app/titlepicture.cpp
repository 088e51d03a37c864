/*
 * Paints two pixmaps, each a sheet of ruled paper with a schematic heartbeat trace over it. Both
 * get the trace from TracePath, which chains AddBeat calls into one path, and the ruling from
 * DrawGrid. Layout scales with the requested size, while grid pitch and pen widths are fixed.
 * Painting goes back to front, so the paper and grid come before the trace.
 */
#include "app/titlepicture.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// One beat of a schematic ECG trace across `width` pixels at baseline `y`,
// `amplitude` pixels for the R wave.
void AddBeat(QPainterPath& path, double x0, double width, double y, double amplitude) {
  // Pixel y grows downward, so fy is subtracted to make positive values rise above the baseline.
  auto at = [&](double fx, double fy) { path.lineTo(x0 + fx * width, y - fy * amplitude); };
  at(0.10, 0.0);
  at(0.14, 0.10);
  at(0.18, 0.12);
  at(0.22, 0.0);
  at(0.28, 0.0);
  at(0.31, -0.12);
  at(0.35, 1.0);
  at(0.39, -0.30);
  at(0.42, 0.0);
  at(0.52, 0.04);
  at(0.60, 0.25);
  at(0.68, 0.0);
  at(1.0, 0.0);
}

QPainterPath TracePath(QRectF area, int beats) {
  QPainterPath path;
  // With the baseline at 62% of the height and an amplitude of 50%, the peak reaches 12% and the
  // deepest dip 77%, so the trace stays inside the area.
  const double y = area.top() + area.height() * 0.62;
  path.moveTo(area.left(), y);
  const double beatWidth = area.width() / beats;
  for (int b = 0; b < beats; ++b) AddBeat(path, area.left() + b * beatWidth, beatWidth, y, area.height() * 0.5);
  return path;
}

void DrawGrid(QPainter& p, QRectF area, double pitch, QColor minor, QColor major) {
  for (int i = 0; area.left() + i * pitch <= area.right(); ++i) {
    p.setPen(QPen(i % 5 ? minor : major, i % 5 ? 0.5 : 1.0));
    double x = area.left() + i * pitch;
    p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
  }
  for (int i = 0; area.top() + i * pitch <= area.bottom(); ++i) {
    p.setPen(QPen(i % 5 ? minor : major, i % 5 ? 0.5 : 1.0));
    double y = area.top() + i * pitch;
    p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
}

}  // namespace

QPixmap MakeTitlePicture(const QString& caption, QSize size) {
  QPixmap pixmap(size);
  const QColor paper(0xF4, 0xF7, 0xFB);
  pixmap.fill(paper);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  QRectF sheet(size.width() * 0.06, size.height() * 0.30, size.width() * 0.88, size.height() * 0.52);
  p.fillRect(sheet, QColor(0xFF, 0xF6, 0xEE));
  DrawGrid(p, sheet, 8.0, QColor(0xF6, 0xC9, 0xC0), QColor(0xEC, 0x9A, 0x8C));
  p.setPen(QPen(QColor(0x20, 0x20, 0x40), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(TracePath(sheet.adjusted(0, sheet.height() * 0.15, 0, -sheet.height() * 0.15), 4));
  p.setPen(QPen(QColor(0x7A, 0x8C, 0xA6), 1.0));
  p.setBrush(Qt::NoBrush);
  p.drawRect(sheet);

  QFont font("DejaVu Sans", 10, QFont::Bold);
  // Replaces the 10 points given above: a height of 360 gives 50.4, cut to 50 pixels.
  font.setPixelSize(int(size.height() * 0.14));
  font.setLetterSpacing(QFont::PercentageSpacing, 108);
  p.setFont(font);
  p.setPen(QColor(0x1F, 0x3B, 0x73));
  p.drawText(QRectF(0, size.height() * 0.04, size.width(), size.height() * 0.24), Qt::AlignCenter, caption);
  return pixmap;
}

QPixmap MakeTracePicture(QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(QColor(0xFF, 0xF6, 0xEE));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF area(0, 0, size.width(), size.height());
  DrawGrid(p, area, 6.0, QColor(0xF6, 0xC9, 0xC0), QColor(0xEC, 0x9A, 0x8C));
  p.setPen(QPen(QColor(0x20, 0x20, 0x40), 1.6));
  p.drawPath(TracePath(area.adjusted(0, size.height() * 0.1, 0, -size.height() * 0.1), 3));
  return pixmap;
}
