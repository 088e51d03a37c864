// Page geometry and the drawing primitives of the report pages: millimetres to
// printer pixels, opening and closing a page document, the dotted ECG paper
// grid, the framed box, the 1 mV calibration pulse and the ECG trace with its
// reference-mark ticks. Positions are millimetres from the top-left corner of
// the printable area; each one is converted on its own from its absolute value,
// so rounding never accumulates along a trace.

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "app/restext.h"
#include "reports/conclusionunit.h"
#include "reports/pagerange.h"
#include "reports/reportfont.h"
#include "resources/z8res.h"

TPageContext::TPageContext() = default;

TPageContext::~TPageContext() = default;

// --- Conversions --------------------------------------------------------------

int MmToPixels(int dpi, float mm) {
  const long double v = static_cast<long double>(dpi) * mm / 25.4L + 0.5L;
  return static_cast<int>(std::trunc(v));
}

int MmToPixelsX(const TPageContext& form, float mm) { return MmToPixels(form.FDpiX, mm); }
int MmToPixelsY(const TPageContext& form, float mm) { return MmToPixels(form.FDpiY, mm); }
double PixelsToMmX(const TPageContext& form, int pixels) {
  return form.FDpiX > 0 ? pixels * 25.4 / form.FDpiX : 0.0;
}
double PixelsToMmY(const TPageContext& form, int pixels) {
  return form.FDpiY > 0 ? pixels * 25.4 / form.FDpiY : 0.0;
}

void GetPrinterResolution(TPageContext&, QPrinter* device, int& dpiX, int& dpiY) {
  dpiX = device->logicalDpiX();
  dpiY = device->logicalDpiY();
}

// --- Opening and closing ------------------------------------------------------

bool OpenPage(TPageContext& form) {
  QPrinter* printer = form.printer;
  if (!printer) return false;
  printer->setPageOrientation(form.FOrientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
  GetPrinterResolution(form, printer, form.FDpiX, form.FDpiY);
  const QRect printable = printer->pageLayout().paintRectPixels(printer->resolution());
  form.pageWidthPx = printable.width();
  form.pageHeightPx = printable.height();
  form.FPageHeightMm = static_cast<float>(PixelsToMmY(form, printable.height()));
  form.FPageWidthMm = static_cast<float>(PixelsToMmX(form, printable.width()));
  // Only the pages chosen in the print dialog reach the printer.
  form.canvas_ = std::make_unique<PageRangeCanvas>(*printer);
  if (!form.canvas_->Begin()) {
    form.printStopped = form.canvas_->Failure();
    form.canvas_.reset();
    form.FPageCanvas = nullptr;
    return false;
  }
  form.FPageCanvas = form.canvas_->Painter();
  form.penPos = QPointF(0, 0);
  form.boxTextRect = QRect();
  SetCanvasFont(form, false, 8);
  return true;
}

void ClosePage(TPageContext& form) {
  if (!form.FPageCanvas) return;
  if (form.FPageNumber > 1 && form.FPageBroken)
    DrawPageNumberFooter(form, false);
  else
    DrawDateFooter(form);
  // A file that did not take the pages whole is told like a page that failed.
  if (!form.canvas_->End() && form.printStopped.isEmpty()) form.printStopped = form.canvas_->Failure();
  form.canvas_.reset();
  form.FPageCanvas = nullptr;
}

void StartNewPrinterPage(TPageContext& form) {
  if (!form.canvas_->NextPage()) {
    // Either every chosen page is printed (no failure: the print is complete)
    // or drawing on would put this page over the last one printed.
    form.printStopped = form.canvas_->Failure();
    form.canvas_.reset();
    form.FPageCanvas = nullptr;
    throw PrintStopped{};
  }
  form.FPageCanvas = form.canvas_->Painter();
  // A fresh page has no clip region and no framed box yet.
  form.FPageCanvas->setClipping(false);
  form.boxTextRect = QRect();
}

// --- Text ---------------------------------------------------------------------

void SetCanvasFont(TPageContext& form, bool bold, double points) {
  form.FPageCanvas->setFont(ReportFont(bold, points));
}

int TextHeightW(const TPageContext& form) {
  return form.FPageCanvas->fontMetrics().height();
}

int TextWidth(const TPageContext& form, const QString& text) {
  return form.FPageCanvas->fontMetrics().horizontalAdvance(text);
}

void TextOut(TPageContext& form, int x, int y, const QString& text) {
  QPainter* p = form.FPageCanvas;
  p->save();
  p->setPen(Qt::black);
  p->drawText(QPointF(x, y + p->fontMetrics().ascent()), text);
  p->restore();
}

// --- Paper grid ---------------------------------------------------------------

namespace {

QRect GridDotRect(const TPageContext& form, bool large, float x, float y) {
  auto size = [](int dpi, bool large, float mm) {
    if (dpi >= 600) return MmToPixels(dpi, mm);
    if (dpi >= 300) return large ? 4 : 2;
    return large ? 2 : 1;
  };
  const int w = size(form.FDpiX, large, large ? 0.25f : 0.12f);
  const int h = size(form.FDpiY, large, large ? 0.25f : 0.12f);
  const int cx = MmToPixelsX(form, x), cy = MmToPixelsY(form, y);
  return QRect(cx - w / 2, cy - h / 2, w, h);
}

}  // namespace

void DrawGridDot(TPageContext& form, bool large, float x, float y) {
  form.FPageCanvas->fillRect(GridDotRect(form, large, x, y), Qt::black);
}

void DrawPaperGrid(TPageContext& form, int mode, float xFrom, float yFrom, float xTo, float yTo) {
  if (mode < 1 || mode > 3) return;
  std::vector<QRect> dots;
  int row = 0;
  for (float y = yFrom; y <= yTo; y += 1.0f, ++row) {
    int column = 0;
    for (float x = xFrom; x <= xTo; x += 1.0f, ++column) {
      const bool rowLine = row % 5 == 0, columnLine = column % 5 == 0;
      bool draw = false, large = false;
      switch (mode) {
        case 1:
          draw = true;
          break;
        case 2:
          large = rowLine && columnLine;
          draw = rowLine || columnLine;
          break;
        case 3:
          large = rowLine && columnLine;
          draw = true;
          break;
      }
      if (!draw) continue;
      const QRect dot = GridDotRect(form, large, x, y);
      // The box's title and scale line stay readable.
      if (form.boxTextRect.isValid() && form.boxTextRect.intersects(dot)) continue;
      dots.push_back(dot);
    }
  }
  QPainter* p = form.FPageCanvas;
  p->save();
  p->setPen(Qt::NoPen);
  p->setBrush(Qt::black);
  p->drawRects(dots.data(), static_cast<int>(dots.size()));
  p->restore();
}

// --- Framed box ---------------------------------------------------------------

void DrawFramedBox(TPageContext& form, const QString& title, const QString& note, float left,
                   float top, float right, float bottom) {
  QPainter* p = form.FPageCanvas;
  const int penWidth = MmToPixelsX(form, 0.15f);
  p->setPen(QPen(Qt::black, penWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p->setBrush(Qt::white);
  // The frame stays whole inside the printable area even where a box reaches its edge.
  const int inset = (penWidth + 1) / 2;
  const int l = MmToPixelsX(form, left), t = MmToPixelsY(form, top);
  const int r = std::min(MmToPixelsX(form, right), form.pageWidthPx - inset);
  const int b = std::min(MmToPixelsY(form, bottom), form.pageHeightPx - inset);
  const QRect box(QPoint(l, t), QPoint(r - 1, b - 1));
  p->setClipping(false);
  p->fillRect(box, Qt::white);
  p->drawRect(QRect(l, t, r - l, b - t));
  p->setClipRect(box.adjusted(0, 0, 1, 1));

  const float x = left + 2, y = top + 5;
  int offset = 0;
  QRect textRect;
  if (!title.isEmpty()) {
    SetCanvasFont(form, true, 9);
    const int h = TextHeightW(form);
    const QPoint at(MmToPixelsX(form, x), MmToPixelsY(form, y) - h);
    TextOut(form, at.x(), at.y(), title);
    offset = TextWidth(form, title) + TextWidth(form, QStringLiteral("      "));
    if (!title.trimmed().isEmpty()) textRect = QRect(at, QSize(TextWidth(form, title), h));
  }
  if (!note.isEmpty()) {
    SetCanvasFont(form, false, 7);
    const int h = TextHeightW(form);
    const QPoint at(MmToPixelsX(form, x) + offset, MmToPixelsY(form, y) - h);
    TextOut(form, at.x(), at.y(), note);
    textRect = textRect.united(QRect(at, QSize(TextWidth(form, note), h)));
  }
  form.boxTextRect = textRect;
}

// --- Calibration pulse --------------------------------------------------------

void DrawCalibrationPulse(TPageContext& form, float x, float y, float divisor) {
  static const float kSteps[5][2] = {{1, 0}, {0, -10}, {1, 0}, {0, 10}, {1, 0}};
  QPainter* p = form.FPageCanvas;
  QPen pen(Qt::black, MmToPixelsX(form, 0.25f), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  p->setPen(pen);
  QPolygon outline;
  int px = MmToPixelsX(form, x), py = MmToPixelsY(form, y);
  outline << QPoint(px, py);
  for (const auto& step : kSteps) {
    px += MmToPixelsX(form, step[0]);
    py += MmToPixelsY(form, step[1] / divisor);
    outline << QPoint(px, py);
  }
  // The box's title and note end on the line where a 1 mV pulse at 10 mm/mV
  // tops out: the pulse stands below their line, 1 mm clear of it, so that its
  // top stroke never runs into the text.
  if (form.boxTextRect.isValid()) {
    const int strokeTop = outline.boundingRect().top() - (pen.width() + 1) / 2;
    const int clearTop = form.boxTextRect.bottom() + 1 + MmToPixelsY(form, 1.0f);
    if (strokeTop < clearTop) outline.translate(0, clearTop - strokeTop);
  }
  p->drawPolyline(outline);
  form.penPos = outline.last();
}

// --- ECG trace ----------------------------------------------------------------

void DrawTrace(TPageContext& form, const Signal* signal, int start, float speed, int count, float x0,
               float baselineY, float xLimit, int level, float penWidth, float countsPerMm,
               const MarkSet* marks, int firstComplex, int complexCount, bool releaseClip) {
  QPainter* p = form.FPageCanvas;
  auto release = [&] {
    if (releaseClip) p->setClipping(false);
  };
  // A rate of 0 would put every sample at one x; such a signal is not drawn.
  if (!signal || signal->sampling <= 0 || countsPerMm == 0) return release();
  const auto& s = signal->samples;
  const int n = static_cast<int>(s.size());
  if (start < 0 || start >= n) return release();
  count = std::min(count, n - start);

  const float w = speed / static_cast<float>(signal->sampling);
  auto Y = [&](int value) { return static_cast<float>(level - value) / countsPerMm + baselineY; };
  p->setPen(QPen(Qt::black, MmToPixelsX(form, penWidth), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

  QPolygon line;
  line << QPoint(MmToPixelsX(form, x0), MmToPixelsY(form, Y(s[start])));
  float x = x0;
  for (int i = 1;; ++i) {
    x += w;
    if (i >= count || x >= xLimit) break;
    line << QPoint(MmToPixelsX(form, x), MmToPixelsY(form, Y(s[start + i])));
  }
  if (line.size() > 1) p->drawPolyline(line);
  form.penPos = line.last();

  if (marks && complexCount >= 1) {
    const int last = std::min<int>(static_cast<int>(marks->size()), firstComplex + complexCount);
    for (int c = std::max(firstComplex, 0); c < last; ++c) {
      for (const RefPoint& mark : (*marks)[c]) {
        if (static_cast<float>(mark.position) == 1.0e9f) continue;
        const int d = mark.position - start;
        if (d < 0) continue;
        // A mark beyond the drawn signal's samples has no point to stand on.
        if (mark.position >= n) continue;
        const float dx = w * static_cast<float>(d);
        if (x0 + dx >= xLimit) break;
        if (dx == 0) continue;
        const float y = Y(s[mark.position]);
        const float y2 = mark.value < 1 ? y - 3 : y + 3;
        p->drawLine(QPoint(MmToPixelsX(form, x0 + dx), MmToPixelsY(form, y)),
                    QPoint(MmToPixelsX(form, x0 + dx), MmToPixelsY(form, y2)));
      }
    }
  }
  release();
}
