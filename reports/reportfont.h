#pragma once
// The one typeface of every printed page. The pages are laid out in millimetres
// and point sizes, so they only come out alike on every workstation when every
// workstation prints with the same face; DejaVu Sans is packaged everywhere the
// program runs (fonts-dejavu-core) and carries Cyrillic.

#include <QFont>

// The family name of the report face.
inline constexpr char kReportFontFamily[] = "DejaVu Sans";

// The report face in `points` (true size on the page: the painter's device
// resolution applies), bold or regular.
QFont ReportFont(bool bold, double points);
