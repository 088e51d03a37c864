/*
 * Builds the report font, with a sans-serif fallback if the family is missing.
 */
#include "reports/reportfont.h"

QFont ReportFont(bool bold, double points) {
  QFont font(QString::fromLatin1(kReportFontFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(bold);
  font.setPointSizeF(points);
  return font;
}
