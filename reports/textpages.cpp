// The report pages without ECG curves: the conclusion page (main indicators,
// the conclusion text and the line on which the doctor writes), the charts page
// (the single-lead charts, each rendered into its cell) and the prognosis page
// (the table of myocardial instability markers with the overall risk under it).

#include <QAbstractItemModel>
#include <QChart>
#include <QChartView>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>
#include <algorithm>
#include <cmath>

#include "app/restext.h"
#include "reports/conclusionunit.h"
#include "reports/reportfont.h"
#include "resources/z8res.h"

// --- Conclusion ---------------------------------------------------------------

void DrawConclusionPage(TPageContext& form) {
  if (!OpenPageWithHead(form)) return;
  const int h = TextHeightW(form);
  form.penPos = QPointF(0, form.penPos.y());
  if (form.FEntry->Is12Lead())
    DrawMainIndexes12(form);
  else
    DrawMainIndexes1(form);
  form.penPos = QPointF(0, form.penPos.y() + h);
  DrawConclusionText(form);
  ClosePage(form);
}

void DrawConclusionText(TPageContext& form) {
  const int x = MmToPixelsX(form, 10);
  SetCanvasFont(form, false, 8);
  const int L = TextHeightW(form);
  int y = static_cast<int>(form.penPos.y());
  const std::string& text = form.FEntry->analysisKind ? form.FEntry->data8.CONCLUSION8 : form.FEntry->data7.CONCLUSION7;

  // Whether a line of the current height still fits above the foot of the page.
  auto pastFoot = [&](int at) { return at >= MmToPixelsY(form, form.FPageHeightMm) - 4 * TextHeightW(form); };
  auto breakPage = [&] {
    DrawPageNumberFooter(form, true);
    y = 2 * TextHeightW(form);
  };

  const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
  // A text that ends with a line feed has no further line after it.
  const int count = !lines.isEmpty() && lines.last().isEmpty() ? lines.size() - 1 : lines.size();
  for (int i = 0; i < count; ++i) {
    QString line = lines[i];
    line.remove(QLatin1Char('\r'));
    const bool heading = line.startsWith(QChar(7));
    if (heading) line.remove(QChar(7));
    SetCanvasFont(form, heading, 8);
    TextOut(form, x, y, line);
    y = static_cast<int>(std::trunc(y + 1.1 * L));
    if (pastFoot(y)) breakPage();
  }

  SetCanvasFont(form, true, 8);
  QString doctor = ResStr(Z8res::_DoctorConclusion);
  const int limit = MmToPixelsX(form, form.FPageWidthMm - 1) - x;
  while (TextWidth(form, doctor + QLatin1Char('_')) < limit && doctor.size() < 200) doctor += QLatin1Char('_');
  int doctorY = static_cast<int>(std::trunc(y + 1.5 * L));
  // The handwritten line needs its room above the foot like any text line.
  if (pastFoot(doctorY + L)) {
    breakPage();
    doctorY = y;
  }
  TextOut(form, x, doctorY, doctor);
  form.penPos = QPointF(x, doctorY + L);
}

// --- Charts -------------------------------------------------------------------

namespace {

// Renders a chart into a page rectangle at a size where its fonts and lines keep
// their screen proportions, then scaled to the rectangle.
void RenderChart(TPageContext& form, QChartView* view, const QRect& target) {
  QChart* chart = view->chart();
  if (!chart || target.width() <= 0 || target.height() <= 0) return;
  const double pxPerMm = 96.0 / 25.4;
  const QSizeF logical(target.width() * 25.4 / form.FDpiX * pxPerMm, target.height() * 25.4 / form.FDpiY * pxPerMm);
  const QSizeF saved = chart->size();
  const bool savedAnimations = chart->animationOptions() != QChart::NoAnimation;
  const QChart::AnimationOptions options = chart->animationOptions();
  if (savedAnimations) chart->setAnimationOptions(QChart::NoAnimation);
  chart->resize(logical);
  QGraphicsScene* scene = chart->scene();
  QPainter* p = form.FPageCanvas;
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  if (scene) scene->render(p, QRectF(target), chart->sceneBoundingRect(), Qt::IgnoreAspectRatio);
  p->restore();
  chart->resize(saved);
  if (savedAnimations) chart->setAnimationOptions(options);
}

}  // namespace

void DrawChartsPage(TPageContext& form, std::vector<QChartView*> charts) {
  if (!OpenPageWithHead(form)) return;
  const int h = TextHeightW(form);
  const int x0 = MmToPixelsX(form, 10);
  const int top = static_cast<int>(form.penPos.y());
  const bool landscape = form.FOrientation == 1;
  const int columns = landscape ? 3 : 2;
  const int cellHeight = landscape ? static_cast<int>(std::trunc(form.pageHeightPx - top - 4.5 * h)) / 2
                                   : static_cast<int>(std::trunc(form.pageHeightPx - top - 5.5 * h)) / 3;
  const int cellWidth = (form.pageWidthPx - x0) / columns;
  int bottom = top;
  for (std::size_t k = 0; k < charts.size(); ++k) {
    if (!charts[k]) continue;
    const int column = static_cast<int>(k) % columns, row = static_cast<int>(k) / columns;
    int left = column * cellWidth + x0;
    const int cellTop = row * cellHeight + top;
    int width = cellWidth;
    if (charts[k]->objectName() == QLatin1String("ChartPR")) {
      left += (cellWidth - cellHeight) / 2;
      width = cellHeight;
    }
    RenderChart(form, charts[k], QRect(left, cellTop, width, cellHeight));
    bottom = cellTop + cellHeight;
  }
  form.penPos = QPointF(0, bottom);
  DrawMainIndexes1(form);
  form.penPos = QPointF(form.penPos.x(), form.penPos.y() + h);
  ClosePage(form);
}

// --- Prognosis ----------------------------------------------------------------

void DrawPrognosisPage(TPageContext& form) {
  if (!OpenPageWithHead(form)) return;
  DrawPrognosisTable(form);
  ClosePage(form);
}

void DrawPrognosisTable(TPageContext& form) {
  const int h = TextHeightW(form);
  const int y0 = static_cast<int>(form.penPos.y());
  int y = y0 + h + h / 2;
  QPainter* p = form.FPageCanvas;

  // The grid fitted to the page width between margins of 15 mm and 5.5 mm, each
  // column as wide as its share of the screen grid, rows as high as their text.
  const QAbstractItemModel* model = form.FGrid ? form.FGrid->model() : nullptr;
  if (model && model->columnCount() > 0) {
    const int left = MmToPixelsX(form, 15), right = form.pageWidthPx - MmToPixelsX(form, 5.5f);
    const int columns = model->columnCount();
    std::vector<int> screenWidths(columns);
    long long total = 0;
    for (int c = 0; c < columns; ++c) {
      screenWidths[c] = form.FGrid->isColumnHidden(c) ? 0 : std::max(1, form.FGrid->columnWidth(c));
      total += screenWidths[c];
    }
    std::vector<int> x(columns + 1, left);
    long long acc = 0;
    for (int c = 0; c < columns; ++c) {
      acc += screenWidths[c];
      x[c + 1] = left + static_cast<int>(acc * (right - left) / std::max<long long>(total, 1));
    }
    const int pad = MmToPixelsX(form, 1);
    const int bottomLimit = MmToPixelsY(form, form.FPageHeightMm - 10);
    p->setPen(QPen(Qt::black, MmToPixelsX(form, 0.15f)));
    p->setBrush(Qt::NoBrush);
    auto drawRow = [&](bool header, int row) {
      SetCanvasFont(form, header, 8);
      int rowHeight = TextHeightW(form) + 2 * pad;
      std::vector<QString> cells(columns);
      for (int c = 0; c < columns; ++c) {
        if (screenWidths[c] == 0) continue;
        cells[c] = header ? model->headerData(c, Qt::Horizontal).toString()
                          : model->index(row, c).data().toString();
        const QRect bound = p->fontMetrics().boundingRect(QRect(0, 0, x[c + 1] - x[c] - 2 * pad, 1 << 20),
                                                            Qt::TextWordWrap, cells[c]);
        rowHeight = std::max(rowHeight, bound.height() + 2 * pad);
      }
      if (y + rowHeight > bottomLimit) {
        DrawPageNumberFooter(form, true);
        p = form.FPageCanvas;  // a new page may be drawn by another painter
        y = 2 * h;
        SetCanvasFont(form, header, 8);
        p->setPen(QPen(Qt::black, MmToPixelsX(form, 0.15f)));
      }
      for (int c = 0; c < columns; ++c) {
        if (screenWidths[c] == 0) continue;
        const QRect cell(x[c], y, x[c + 1] - x[c], rowHeight);
        p->drawRect(cell);
        p->drawText(cell.adjusted(pad, pad, -pad, -pad), Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft,
                    cells[c]);
      }
      y += rowHeight;
    };
    drawRow(true, -1);
    for (int r = 0; r < model->rowCount(); ++r) drawRow(false, r);
  }

  SetCanvasFont(form, true, 9);
  y += h / 2;
  const QRect line(MmToPixelsX(form, 10), y, MmToPixelsX(form, form.FPageWidthMm) - MmToPixelsX(form, 10),
                   static_cast<int>(std::trunc(y + 1.5 * h)) - y);
  p->save();
  p->setPen(Qt::black);
  p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              QString::fromStdString(form.FExamination->conclusion));
  p->restore();
  form.penPos = QPointF(line.left(), line.bottom());
}

namespace {

void DrawPageKindPages(TPageContext& form, int pageKind) {
  switch (pageKind) {
    case PK_Conclusion:
      DrawConclusionPage(form);
      break;
    case PK_Leads12:
      Draw12LeadPage(form);
      break;
    case PK_SingleLead:
      DrawSingleLeadPage(form);
      break;
    case PK_Complexes:
      DrawComplexesPage(form);
      break;
    case PK_Charts:
      DrawChartsPage(form, form.FCharts);
      break;
    case PK_Prognosis:
      DrawPrognosisPage(form);
      break;
    default:
      break;
  }
}

}  // namespace

void DrawPageKind(TPageContext& form, int pageKind) {
  form.printStopped.clear();
  try {
    DrawPageKindPages(form, pageKind);
  } catch (const PrintStopped&) {
    // The document is closed with the last chosen page, or with the pages
    // before the one that failed.
  }
}
