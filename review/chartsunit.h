#pragma once
// The charts window of a measured single-lead entry: six charts on tabs, the
// superimposed complexes, the T-wave alternans amplitude per 15-second window,
// the scattergram and the histogram of the T-wave amplitudes, the heart-rate
// turbulence tachogram with its steepest regression line, and the scattergram
// of successive PR intervals with the Poincaré index. Everything is computed
// once, while the window is built, from the entry's measurements and marks and
// from the filtered lead (µV, 1000 Hz) of the analysis screen's surface.
//
// The maths of every chart are plain functions below (namespace `charts`),
// tested without a window; the window only turns their results into series.

#include <QDialog>
#include <QPointF>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/examination.h"
#include "model/stringmodule.h"
#include "reports/preview.h"

class QChart;
class QChartView;
class QCheckBox;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QAreaSeries;
class QScatterSeries;
class QTabWidget;
class QToolButton;
class QValueAxis;
class TSigScreen;

namespace charts {

// What the charts read of one beat (a complex of lead 0 after the averaged
// one); NotDefined where the beat has no such value.
struct BeatMarks {
  int tAmplitude = NotDefined;  // µV, first kind-5 mark, 0 counting as none
  int qrsOnset = NotDefined;    // samples, last kind-2 mark
  int tEnd = NotDefined;        // samples, last kind-6 mark
  int pr = NotDefined;          // ms, R (kind 3) minus P onset (kind 0)
};
std::vector<BeatMarks> ReadBeats(const QRSData* marks);

// The T-wave amplitudes of the beats that have one, in beat order.
std::vector<int> TAmplitudes(const std::vector<BeatMarks>& beats);
// The PR intervals of the beats that have one, in beat order.
std::vector<int> PRIntervals(const std::vector<BeatMarks>& beats);

struct TAmplitudeRange {
  int max = 0;           // at least 0
  int min = NotDefined;  // NotDefined without amplitudes
};
TAmplitudeRange FindTAmplitudeRange(const std::vector<int>& amplitudes);

// Vertical offset that moves segment s onto reference r: the sum of r[j] - s[j]
// over their common length m, divided by m - 1. A common length of 1 gives the
// one difference, none gives 0.
int MeanOffset(const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& s);
// Horizontal shift (-50 … 49 samples) that best lays s onto r after `offset`;
// -50 when the segments are too short for any comparison.
int BestShift(const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& s, int offset);

// One superimposed complex: x in ms from the QRS onset, y in µV.
using Trace = std::vector<QPointF>;
// The complexes of the beats whose QRS onset and T end lie inside the samples
// and less than one mean RR interval (60000 / hr) apart, each aligned on the
// first one. Points whose shifted sample lies outside the samples are left out.
// None when the heart rate is not defined (or not positive).
std::vector<Trace> SuperimposeComplexes(const std::vector<std::int32_t>& samples,
                                        const std::vector<BeatMarks>& beats, int heartRate);

// The alternans chart: whole 15-second windows of the record, the window k
// plotted at 15 (k + 1) s.
struct AlternansPlan {
  int windows = 0;
  int bottomMax = 15;          // 15 w + 15 s
  std::vector<int> values;     // µV per window, NotDefined where undefined
  bool complete = false;       // every window defined (and there is one)
  double leftMax = 100;        // the left axis when complete: 1.5 × max(45, largest)
};
AlternansPlan PlanAlternans(int sampleCount, const std::vector<int>& series);
// The runs of defined values, as (x, y) points: a line is drawn along each run.
std::vector<std::vector<QPointF>> AlternansRuns(const AlternansPlan& plan);
// The two lines of the reason text shown when a window is undefined: the
// verdict that ends the alternans section of the ventricular conclusion (its
// first lines, up to a blank one), without its leading "- " and final stop,
// split at ":". A refusal the library wrote is given in the words of
// `language` (the interface's texts), whichever language the stored
// conclusion was measured in; any other verdict as it stands.
struct ReasonText {
  QString head;
  QString rest;
};
ReasonText AlternansReason(const std::string& conclusion7, const StringModule& language);

// Points of the T scattergram: (A[i] - A[i-1], A[i+1] - A[i]).
std::vector<QPointF> SuccessiveDifferences(const std::vector<int>& values);

// The T histogram: bins of 10 µV from the smallest amplitude.
struct HistogramPlan {
  int axisMin = 0;
  int axisMax = 1000;
  int firstX = 0;           // x of bin 0 (the smallest amplitude)
  std::vector<int> counts;  // empty without amplitudes
};
HistogramPlan PlanTHistogram(const std::vector<int>& amplitudes, const TAmplitudeRange& range);

// The turbulence tachogram and its steepest rise over five intervals.
struct TurbulenceFit {
  std::vector<QPointF> points;  // x = -2, -1, 0, 1, … up to the first undefined value
  bool found = false;           // a positive slope over five defined intervals
  int start = 0;                // index of its first interval
  float slope = 0, intercept = 0;
  QPointF lineFrom, lineTo;     // the regression line, half an interval beyond each end
  float TO = 1e9f;              // turbulence onset, %
  float TS = 1e9f;              // turbulence slope, ms per RR interval
};
TurbulenceFit FitTurbulence(const std::vector<int>& tachogram);

// The PR scattergram with its mean-radius circle and axis limit.
struct PRScatterPlan {
  std::vector<QPointF> points;
  int meanRadius = 0;
  int axisLimit = 600;          // both axes run from -limit to limit
  std::vector<QPointF> circle;  // 360 points; empty without scattergram points
};
PRScatterPlan PlanPRScattergram(const std::vector<int>& pr, bool autoAxis);
// The footer of the PR chart; empty when the index is not defined.
QString PoincareFooter(double poincare);

}  // namespace charts

class TChartsForm : public QDialog {
  Q_OBJECT
 public:
  TChartsForm(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* screen);
  ~TChartsForm() override;

  static int MeanOffset(const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& s) {
    return charts::MeanOffset(r, s);
  }
  static int BestShift(const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& s, int offset) {
    return charts::BestShift(r, s, offset);
  }

  void SBPrintClick();
  void FillPRScattergram();
  void PageControl1Change(int index);
  // Makes the PR chart square and centred on its tab.
  void FormResize();
  void reject() override;

  // --- Fields -----------------------------------------------------------------
  TSigScreen* screen;        // not owned
  Examination* examination;  // not owned
  ExaminationEntry* entry;
  int entryIndex;
  int TMaximum = 0;
  int TMinimum = NotDefined;
  float TO = 1e9f;
  float TS = 1e9f;
  std::vector<QChartView*> chartList;  // print order; the views are this window's
  // The preview the print button opens (tests record the request instead).
  std::function<int(PrintRequest)> runPreview = RunPreviewForm;

  // --- Controls ---------------------------------------------------------------
  QTabWidget* PageControl1;
  QChartView *ChartC, *ChartA, *ChartS, *ChartH, *ChartT, *ChartPR;
  QLineSeries* SeriesC;
  QLineSeries* SeriesA;
  QLineSeries* SeriesNorm;
  QScatterSeries* SeriesS;
  QAreaSeries* SeriesH;
  QLineSeries* SeriesT;
  QScatterSeries* SeriesPR;
  QScatterSeries* SeriesCircle;
  QToolButton* SBPrint;
  QCheckBox* AutoAxis;
  QToolButton* SBExit;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildComponents();
  void FormCreate();
  void FormDestroy();
  void PlacePRFooter();
  void FindTAmplitudeRange();
  void FillComplexes();
  void FillAlternans();
  void FillTScattergram();
  void FillTHistogram();
  void FillTurbulence();
  void ChartAAfterDraw();
  void ChartTAfterDraw();

  std::vector<charts::BeatMarks> beats_;
  QWidget* prTab_ = nullptr;
  QGraphicsSimpleTextItem* reasonHead_ = nullptr;
  QGraphicsSimpleTextItem* reasonRest_ = nullptr;
  std::vector<QGraphicsSimpleTextItem*> hrtTexts_;
  QGraphicsSimpleTextItem* prFooter_ = nullptr;
  bool alternansUndefined_ = false;
};

// Builds the charts of entry `entryIndex` of `exam` over the surface's curve 0
// (the filtered lead). Print-only: prints them on one page through the print
// preview without showing the window and returns 1; otherwise shows the window
// modally and returns its modal result (2 on exit). `prepare`, when given, sees
// the window before it is shown or printed (tests).
int RunChartsForm(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* screen, bool printOnly,
                  const std::function<void(TChartsForm&)>& prepare = {});
