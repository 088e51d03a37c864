// The ECG pages on millimetre paper: the 12 leads of the analysis screen in one
// or two boxes, the whole single-lead record in strips over as many pages as it
// needs, and the twelve averaged complexes one under the other. The curves come
// from the analysis screen's surface (same leads, speed, marks and, on the
// 12-lead page, the part of the record the screen is scrolled to). Samples are
// microvolts: at 10 mm/mV one millimetre is 100 sample units.

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "app/restext.h"
#include "recording/sigscreen.h"
#include "reports/conclusionunit.h"
#include "reports/reportfont.h"
#include "reports/reportformat.h"
#include "resources/z8res.h"

namespace {

// Height under the ECG area kept for the indicator table and the foot, mm.
float Reserve(TPageContext& form) {
  SetCanvasFont(form, true, 8);
  const int h = TextHeightW(form);
  return static_cast<float>(PixelsToMmY(form, static_cast<int>(std::trunc((form.FOrientation == 1 ? 4.5 : 5.5) * h))));
}

// The isoline level of averaged complex `lead`; 0 without complexes or level.
int ComplexLevel(const TPageContext& form, int lead) {
  if (!form.FComplexes || lead < 0 || lead >= 12) return 0;
  const int level = form.FComplexes[lead].selectedLead;
  return level == NotDefined ? 0 : level;
}

// The mark set of a curve; null when the surface has none for it.
const MarkSet* CurveMarks(const TSigScreen& screen, int curve) {
  return curve >= 0 && curve < static_cast<int>(screen.Labels.size()) && screen.Labels[curve]
             ? &screen.Labels[curve]->Complexes
             : nullptr;
}

// Minimum and maximum over samples [from, to) of a signal, clamped to its samples.
bool Extremes(const Signal* s, long long from, long long to, int& lo, int& hi) {
  if (!s) return false;
  from = std::max<long long>(from, 0);
  to = std::min<long long>(to, static_cast<long long>(s->samples.size()));
  if (from >= to) return false;
  const auto [mn, mx] = std::minmax_element(s->samples.begin() + from, s->samples.begin() + to);
  lo = *mn;
  hi = *mx;
  return true;
}

void DrawLeadName(TPageContext& form, const QString& name, float x, float baselineY) {
  SetCanvasFont(form, true, 9);
  TextOut(form, MmToPixelsX(form, x), MmToPixelsY(form, baselineY) - TextHeightW(form), name);
}

}  // namespace

// --- 12 leads -----------------------------------------------------------------

Layout12 Get12LeadLayout(float pageWidthMm, int N, int R, float S, int scrollPos, float pixelsPerCmX) {
  Layout12 l;
  if (R <= 0 || N <= 0 || S <= 0 || pixelsPerCmX <= 0) return l;
  const double msPerSample = 1000.0 / R;
  const double msPerPixel = 10000.0 / S / pixelsPerCmX;
  const double speedRatio = 200.0 / S;
  l.start = static_cast<int>(std::trunc(scrollPos * msPerPixel / msPerSample / speedRatio + 0.5));
  l.boxWidth = static_cast<float>(N) / R * S + 6;
  // A box as wide as the paper ends at the printable width, not 1 mm beyond it.
  if (pageWidthMm - 10 < l.boxWidth) l.boxWidth = pageWidthMm - 10;
  // Two boxes side by side at most: the leads' baselines split into two halves only.
  l.columns = std::clamp(static_cast<int>(std::trunc((pageWidthMm - 9) / l.boxWidth)), 1, 2);
  l.count = static_cast<int>(std::trunc((l.boxWidth - 6) * R / S));
  if (l.start + l.count > N) l.start = std::max(0, N - l.count);
  if (l.start + l.count > N) l.count = N;
  return l;
}

void Draw12LeadPage(TPageContext& form) {
  if (!OpenPageWithHead(form)) return;
  const float reserve = Reserve(form);
  const int h = TextHeightW(form);
  const float top = static_cast<float>(PixelsToMmY(form, static_cast<int>(form.penPos.y())));
  const float H = form.FPageHeightMm - top - reserve;

  TSigScreen* screen = form.FScreen;
  const Signal* lead0 = form.FEntry->GetSignal(0);
  const int R = lead0->sampling;
  const int N = static_cast<int>(lead0->samples.size());
  const int n = screen ? static_cast<int>(screen->Curves.size()) : 0;
  float x = 10;
  // A rate of 0 (or no record, no curves) gives no ECG area: nothing to scale it by.
  if (R > 0 && N > 0 && n > 0 && H > 0) {
    const float S = screen->CurrentSpeed();
    const Layout12 layout = Get12LeadLayout(form.FPageWidthMm, N, R, S, screen->ScrollPos, screen->PixPerCM_X);
    const float w = layout.boxWidth;
    const int c = layout.columns, K = layout.count, start = layout.start;

    std::vector<float> peak(n);
    const float minPeak = static_cast<float>(PixelsToMmY(form, 2 * h));
    bool tooHigh = false;
    const int perColumn = std::max(1, n / c);
    for (int i = 0; i < n; ++i) {
      int lo = 0, hi = 0;
      // The window leaves out the filter's edges; a record shorter than them has no window.
      peak[i] = Extremes(&screen->Curves[i]->SourceSignal, start + 10, start + K - 20, lo, hi)
                    ? std::max((hi - lo) * 0.01f, minPeak)
                    : minPeak;
      if (peak[i] > H / perColumn) tooHigh = true;
    }
    const int k = form.scaleMVDown && tooHigh ? 2 : 1;

    std::vector<float> y(n);
    if (c == 1) {
      const float slot = std::trunc(H / (2 * n + 2)), band = std::trunc(H - 2 * slot);
      for (int i = 0; i < n; ++i) y[i] = band * screen->Curves[i]->Baseline + slot + 0.5f;
    } else {
      const float slot = std::trunc(H / (n + 2)), band = std::trunc(H - 2 * slot);
      const int half = n / 2;
      for (int i = 0; i < n; ++i)
        y[i] = i < half ? band * screen->Curves[i]->Baseline * 2 + slot + 0.5f
                        : band * (screen->Curves[i]->Baseline - static_cast<float>(half) / n) * 2 + slot + 0.5f;
    }

    QString note = FormatScaleLine(form, k);
    if (k == 2) note += ResStr(Z8res::_LowScale);
    for (int i = 0; i < n; ++i) {
      if (i == 0) {
        DrawFramedBox(form, QStringLiteral("   "), note, x, top, x + w, top + H);
        DrawPaperGrid(form, form.FGridMode, x, top, x + w, top + H);
        DrawCalibrationPulse(form, x + 2, top + 15, static_cast<float>(k));
      }
      if (c > 1 && i == n / c) {
        x = std::trunc(w + 1 + x);
        DrawFramedBox(form, QString(), QString(), x, top, x + w, top + H);
        DrawPaperGrid(form, form.FGridMode, x, top, x + w, top + H);
      }
      const MarkSet* marks = CurveMarks(*screen, i);
      const int complexes = marks && screen->LabelsVisible ? static_cast<int>(marks->size()) - 1 : 0;
      DrawTrace(form, &screen->Curves[i]->SourceSignal, start, S, K, x + 6, top + y[i], x + w, ComplexLevel(form, i) / k,
                0.2f, 100.0f * k, marks, 1, complexes, i == n - 1);
      DrawLeadName(form, screen->GetCurveName(i), i == 0 ? x + 6 : x + 2, top + y[i]);
    }
  }
  form.FPageCanvas->setClipping(false);
  SetCanvasFont(form, false, 8);
  form.penPos = QPointF(MmToPixelsX(form, x), MmToPixelsY(form, top + std::max(H, 0.0f) + 1));
  DrawMainIndexes12(form);
  ClosePage(form);
}

// --- Single lead --------------------------------------------------------------

float GetStripAreaHeight(TPageContext& form, const std::vector<float>& heights, int from, float top) {
  const float reserve = Reserve(form);
  const int h = TextHeightW(form);
  float H = form.FPageHeightMm - top - reserve;
  float total = 0;
  for (int j = std::max(from, 0); j < static_cast<int>(heights.size()); ++j) total += heights[j] + (j == 0 ? 7 : 5);
  if (total > H) H = form.FPageHeightMm - top - static_cast<float>(PixelsToMmY(form, h));
  return H;
}

namespace {

struct StripLine {
  float height = 10;  // mm
  int level = 0;
};

// Height (at least 10 mm) and centre level of the samples [from, from + count).
StripLine MeasureLine(const Signal* s, int from, int count) {
  StripLine line;
  int lo = 0, hi = 0;
  if (Extremes(s, from, static_cast<long long>(from) + count, lo, hi)) {
    line.height = std::max((hi - lo) * 0.01f, 10.0f);
    line.level = static_cast<int>((static_cast<long long>(hi) + lo) / 2);
  }
  return line;
}

// Samples of one line starting at x0 mm, at most what is left of the record.
int LineCount(const TPageContext& form, float x0, int R, float S, int left) {
  const int count = static_cast<int>(std::trunc((form.FPageWidthMm - x0) * R / S));
  return std::clamp(count, 1, std::max(left, 1));
}

// Draws the arrow of an R-peak mark: up under the curve point, or down above it.
void DrawArrow(TPageContext& form, int cx, int tipY, bool up) {
  QPainter* p = form.FPageCanvas;
  const int len = MmToPixelsY(form, 3), head = MmToPixelsX(form, 0.9f), shaft = std::max(1, MmToPixelsX(form, 0.25f));
  const int dir = up ? 1 : -1;  // the arrow's body lies below its tip when it points up
  p->save();
  p->setPen(QPen(Qt::black, shaft, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  p->setBrush(Qt::black);
  p->drawLine(QPoint(cx, tipY + dir * head), QPoint(cx, tipY + dir * len));
  QPolygon tip;
  tip << QPoint(cx, tipY) << QPoint(cx - head / 2 - 1, tipY + dir * head) << QPoint(cx + head / 2 + 1, tipY + dir * head);
  p->drawPolygon(tip);
  p->restore();
}

}  // namespace

void DrawAmplitudeMarks(TPageContext& form, const Signal* signal, int start, float speed, float x0,
                        float baselineY, float xLimit, int level, float countsPerMm,
                        const MarkSet* marks, int firstComplex) {
  if (!signal || !marks || signal->sampling <= 0 || countsPerMm == 0) return;
  QPainter* p = form.FPageCanvas;
  const QFont savedFont = p->font();
  p->setPen(QPen(Qt::black, 1, Qt::DotLine));
  const float w = speed / static_cast<float>(signal->sampling);
  const int n = static_cast<int>(signal->samples.size());
  auto Y = [&](int value) { return static_cast<float>(level - value) / countsPerMm + baselineY; };
  for (int c = std::max(firstComplex, 0); c < static_cast<int>(marks->size()); ++c) {
    for (const RefPoint& mark : (*marks)[c]) {
      const float position = static_cast<float>(mark.position);
      if (position == 0.0f || position == 1.0e9f) continue;
      const int d = mark.position - start;
      if (d < 0) continue;
      // A mark beyond the drawn signal's samples has no point to stand on.
      if (mark.position >= n) continue;
      const float dx = w * static_cast<float>(d);
      if (x0 + dx >= xLimit) break;
      if (dx == 0 || mark.value == NotDefined) continue;
      const int px = MmToPixelsX(form, x0 + dx);
      const int py = MmToPixelsY(form, Y(signal->samples[mark.position]));
      if (mark.kind == RP_TPeak) {
        SetCanvasFont(form, mark.flag1 != 0, 6);
        const QString text = MicrovoltsText(mark.value);
        const int half = TextWidth(form, text) / 2 + 1;
        const bool below = mark.value < 1;
        const int y = below ? py + 2 : py - 2;
        p->setPen(QPen(Qt::black, 1, Qt::DotLine));
        p->drawLine(QPoint(px - half, y), QPoint(px + half, y));
        const int textTop = below ? y + 1 : y - 1 - TextHeightW(form);
        TextOut(form, px - half, textTop, text);
      } else if (mark.kind == RP_RPeak && mark.flag2 == 1) {
        const bool below = mark.value < 1;
        DrawArrow(form, px, below ? py + 2 : py - 2, below);
      }
    }
  }
  p->setFont(savedFont);
  p->setPen(QPen(Qt::black, 1, Qt::SolidLine));
}

void DrawSingleLeadPage(TPageContext& form) {
  if (!OpenPageWithHead(form)) return;
  const float reserve = Reserve(form);
  const int h = TextHeightW(form);
  const float hMm = static_cast<float>(PixelsToMmY(form, h));
  const float top = static_cast<float>(PixelsToMmY(form, static_cast<int>(form.penPos.y())));

  TSigScreen* screen = form.FScreen;
  const Signal* lead = screen && static_cast<int>(screen->Curves.size()) > 0 ? &screen->Curves[0]->SourceSignal : form.FEntry->GetSignal(0);
  const int R = lead ? lead->sampling : 0;
  const int N = lead ? static_cast<int>(lead->samples.size()) : 0;
  const float S = screen ? screen->CurrentSpeed() : 25.0f;
  float pageTop = top, boxHeight = 0;

  if (R > 0 && N > 0) {
    // Measuring pass: the lines' heights and levels, page breaks simulated with
    // one text line kept free at the foot and the table's room under the last line.
    std::vector<float> heights;
    {
      int current = 0, onPage = 0;
      float used = 0, simTop = top, area = form.FPageHeightMm - top - hMm;
      bool broke = false;
      while (current < N) {
        const int count = LineCount(form, onPage == 0 ? 16.0f : 10.0f, R, S, N - current);
        const StripLine line = MeasureLine(lead, current, count);
        const float u = onPage == 0 ? line.height / 2 + 7 : used + line.height / 2 + 5;
        const bool last = current + count >= N;
        const float H = last ? form.FPageHeightMm - simTop - reserve : area;
        if (!broke && (onPage > 0 || simTop > 0) && H - line.height / 2 - 1 <= u) {
          onPage = 0;
          simTop = 0;
          area = form.FPageHeightMm - hMm;
          broke = true;
          continue;
        }
        broke = false;
        heights.push_back(line.height);
        used = u + line.height / 2;
        current += count;
        ++onPage;
      }
    }

    // Drawing pass.
    const MarkSet* marks = screen && static_cast<int>(screen->Curves.size()) > 0 ? CurveMarks(*screen, 0) : nullptr;
    const bool labels = screen && screen->LabelsVisible;
    const int complexes = marks && labels ? static_cast<int>(marks->size()) - 1 : 0;
    const QString name = screen ? screen->GetCurveName(0) : QString();
    int current = 0, onPage = 0, i = 0;
    float used = 0;
    float H = GetStripAreaHeight(form, heights, 0, pageTop);
    bool broke = false;
    while (current < N) {
      float x0 = onPage == 0 ? 16.0f : 10.0f;
      int count = LineCount(form, x0, R, S, N - current);
      StripLine line = MeasureLine(lead, current, count);
      const float u = onPage == 0 ? line.height / 2 + 7 : used + line.height / 2 + 5;
      const bool last = current + count >= N;
      if (last) H = GetStripAreaHeight(form, heights, i, pageTop);
      if (!broke && (onPage > 0 || pageTop > 0) && H - line.height / 2 - 1 <= u) {
        onPage = 0;
        form.FPageCanvas->setClipping(false);
        DrawPageNumberFooter(form, true);
        pageTop = 0;
        H = GetStripAreaHeight(form, heights, i, 0);
        broke = true;
        continue;  // the line is cut again as the first of the new page
      }
      broke = false;
      used = u;
      if (onPage == 0) {
        DrawFramedBox(form, QStringLiteral("       ") + name, FormatScaleLine(form, 1), 10, pageTop,
                      form.FPageWidthMm, pageTop + H);
        DrawPaperGrid(form, form.FGridMode, 10, pageTop, form.FPageWidthMm, pageTop + H);
        DrawCalibrationPulse(form, 12, pageTop + 15, 1);
        boxHeight = H;
      }
      DrawTrace(form, lead, current, S, count, x0, pageTop + used, form.FPageWidthMm, line.level, 0.2f, 100.0f,
                marks, 1, complexes, last);
      if (labels)
        DrawAmplitudeMarks(form, lead, current, S, x0, pageTop + used, form.FPageWidthMm, line.level, 100.0f,
                           marks, 1);
      used += line.height / 2;
      current += count;
      ++onPage;
      ++i;
    }
  }
  form.FPageCanvas->setClipping(false);
  SetCanvasFont(form, false, 8);
  // The table goes under the last box; where the box leaves it no room above the
  // foot, it goes to a page of its own.
  float tableTop = pageTop + boxHeight + 1;
  if (boxHeight > 0 && tableTop > form.FPageHeightMm - reserve + 1) {
    DrawPageNumberFooter(form, true);
    tableTop = 2 * hMm;
  }
  form.penPos = QPointF(MmToPixelsX(form, 10), MmToPixelsY(form, tableTop));
  DrawMainIndexes1(form);
  ClosePage(form);
}

// --- Averaged complexes -------------------------------------------------------

void DrawComplexesPage(TPageContext& form) {
  if (!OpenPageWithHead(form)) return;
  const float reserve = Reserve(form);
  const float top = static_cast<float>(PixelsToMmY(form, static_cast<int>(form.penPos.y())));
  const float H = form.FPageHeightMm - top - reserve;
  TSigScreen* screen = form.FScreen;
  const int R = form.FEntry->GetSignal(0)->sampling;
  const int n = screen ? std::min(static_cast<int>(screen->Curves.size()), 12) : 0;

  if (screen && R > 0 && H > 0) {
    const float S = screen->CurrentSpeed();
    const int A = screen->CurrentAmplitude();
    const int L = form.FComplexes ? static_cast<int>(form.FComplexes[0].samples.size()) : 0;
    const float q = R / S;
    const float cw = L / q;
    const float u = 1000.0f / A;
    const QString note = FormatReport(ResStr(Z8res::_ECG_AandV), {(long long)A, double(S)});
    // The box ends at the printable width.
    DrawFramedBox(form, QStringLiteral("   "), note, 10, top, form.FPageWidthMm, top + H);
    DrawPaperGrid(form, form.FGridMode, 10, top, form.FPageWidthMm, top + H);
    DrawCalibrationPulse(form, 12, top + 45, 10.0f / A);

    if (form.FComplexes && n > 0) {
      const float slot = std::trunc(H / (2 * n + 2)), band = std::trunc(H - 2 * slot);
      auto firstMark = [&](int i) {
        const MarkSet* m = CurveMarks(*screen, i);
        return m && !m->empty() && !(*m)[0].empty() ? (*m)[0][0].position : 0;
      };
      int pRef = 0;
      for (int i = 0; i < n && pRef == 0; ++i) {
        const int p = firstMark(i);
        if (p != 0 && p != NotDefined) pRef = p;
      }
      const float centred = 10 + (form.FPageWidthMm - 10 - cw) * 0.5f;
      for (int i = 0; i < n; ++i) {
        const int p = firstMark(i);
        float x = p == 0 || p == NotDefined ? centred : centred - (p - pRef) / q;
        if (x < 0) x = 0;
        const float y = band * screen->Curves[i]->Baseline + slot + 0.5f;
        const Signal& complex = form.FComplexes[i];
        const MarkSet* marks = CurveMarks(*screen, i);
        DrawTrace(form, &complex, 0, S, static_cast<int>(complex.samples.size()), x, top + y, x + cw,
                  ComplexLevel(form, i), 0.2f, u, marks, 0, screen->LabelsVisible ? 1 : 0, i == n - 1);
        DrawLeadName(form, screen->GetCurveName(i), 25, top + y);
      }
    }
  }
  form.FPageCanvas->setClipping(false);
  SetCanvasFont(form, false, 8);
  form.penPos = QPointF(MmToPixelsX(form, 10), MmToPixelsY(form, top + std::max(H, 0.0f) + 1));
  DrawMainIndexes12(form);
  ClosePage(form);
}
