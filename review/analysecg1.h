#pragma once
// The single-lead analysis screen: the filtered rhythm strip of a single-lead
// entry (two or five minutes) wrapped over as many lines as the window holds,
// with the reference marks of the measurement, the T-wave amplitudes and the
// marked R complexes of the ventricular analysis, speed and amplitude steps, a
// scroll bar through the record and the measuring line. Its commands re-measure
// on a changed sign of the recording, open the patient card, the examination
// data, the conclusion editor, the charts, the print menu and the settings, and
// save the examination with this entry in the archive. The screen measures the
// entry when it is created, through the archive window's measuring routine.
//
// Units: display points are one per pixel column at the current speed and hold
// microvolts (the measurement's filtered lead); the entry's raw samples are
// converter counts of 0.15045832 µV.

#include <QDialog>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/examination.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenuBar;
class QScrollBar;
class QStatusBar;
class QToolButton;
class MeasuringLine;
class RecordMouse;
class TLabels;
class TPaintBox;
class TSigScreen;
class PrintScreenHandlers;

// --- Geometry of the wrapped record (plain functions, no window) --------------

// Display points of the whole record at the fastest speed (`fastestMmPerS`):
// trunc(samples x speed / rate x pixels per cm x 0.1); 0 without a rate.
int SweepPointCapacity(int sampleCount, int samplingRate, float fastestMmPerS, float pixPerCmX);

// The lines of the record on an area `areaBottom` pixels high whose lines are
// `areaRight` display points long, and the scroll range over `points` display points.
struct SweepLayout {
  int lineHeight = 1;          // pixels, never below 1
  std::vector<int> baselines;  // zero row of every line; at least one line
  int scrollMax = 0;
  int largeChange = 0;
  int smallChange = 0;
};
// The line height is the peak-to-peak of the first 10000 raw samples (those
// the lead has) at the amplitude ratio, plus 10 %, at least the grid's row
// pitch; the count what fits the area with 20 pixels kept free at top and
// bottom, but no more lines than the record fills (points / areaRight + 1).
SweepLayout LayoutSweepLines(const std::vector<std::int32_t>& rawSamples, float pixPerCmY, float ampRatio,
                             float rowPitch, int areaBottom, int areaRight, int points);
// Scroll limits alone, for `lines` lines over `points` display points.
void SweepScrollRange(SweepLayout& layout, int areaRight, int points);

// The first display point after a change of speed from `pointsBefore` to
// `pointsAfter` display points: the same sample stays at the left of the first
// line, unless the record would end before the last line (then the last
// screenful is shown), and never outside 0 .. scrollMax.
int ScrollAfterSpeedChange(int position, int sampleCount, int pointsBefore, int pointsAfter, int areaRight,
                           int lines, int scrollMax);

// Where a display mark stands in the wrapped record: its line and the pixel
// offset in that line. Not shown (false) when it is not placed, before the
// first shown point, past the display points, past the last line or at offset 0.
struct SweepPlace {
  int line = 0;
  int offset = 0;
};
bool PlaceOnSweep(int position, int scroll, int lineWidth, int lineCount, int points, SweepPlace& place);

// A T-wave amplitude label: the dotted line under or over the curve point
// (x, y0) and the text's box. Positive amplitudes are written above the curve,
// the others below it; the text keeps between the columns leftLimit and
// rightLimit of its line.
struct AmplitudeLabel {
  QString text;
  int lineY = 0;
  int lineLeft = 0;
  int lineRight = 0;
  QRect textBox;
};
AmplitudeLabel PlaceAmplitudeLabel(int x, int y0, int valueUv, int textWidth, int textHeightW, int leftLimit,
                                   int rightLimit);

class TAnalysECG1Form : public QDialog {
 public:
  TAnalysECG1Form(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* surface);
  ~TAnalysECG1Form() override;

  // --- Operations other windows call ------------------------------------------
  void CBSpeedChange(int index);
  void GridExecute();
  void LabelsExecute();
  void OnHint(const QString& hint);

  // --- Commands and handlers ----------------------------------------------------
  void ShowLeadExecute();
  void LayoutLines();
  void ApplySpeed();
  void PaintBox1Paint();
  void DrawWaveMarks();
  void FastExecute();
  void SlowExecute();
  void AmpUpExecute();
  void AmpDownExecute();
  void CBAmplitudeChange(int index);
  void ScrollTo(int position);
  void OKExecute();
  void EscapeExecute();
  // The window manager's close (the window has no close button of its own)
  // leaves it as Escape does: the new examination's road goes back to the
  // recording, never on as if the analysis were done.
  void reject() override;
  // True when the examination is in the archive as the window shows it.
  bool SaveToArcExecute();
  void StoreSigns();
  void CheckBox1Click();
  void ShowPatientExecute();
  void ShowInitDataExecute();
  void ShowConclusionExecute();
  void ChartsExecute();
  void PrintExecute();
  void ServiceExecute();

  // --- Fields -------------------------------------------------------------------
  TSigScreen* surface;  // not owned; curve 0 is the lead
  Examination* exam;    // not owned
  ExaminationEntry* entry;
  int entryIndex;
  std::array<Signal, 12> complexes;
  int samplingRate = 1000;
  int sampleCount = 0;
  int areaLeft = 0, areaRight = 0, areaBottom = 0;
  std::unique_ptr<TLabels> displayMarks;
  int lineCount = 1;
  std::vector<int> baselines;
  int scrollPos = 0;
  int pointCapacity = 0;
  float stepRatio = 1.0f;
  int complexesSpeedIndex = 4;
  int complexesAmplitudeIndex = 0;
  std::unique_ptr<MeasuringLine> measuring;
  std::unique_ptr<RecordMouse> recordMouse;
  bool patientChanged = false;
  int measureResult = 0;
  int measureDone = 0;
  int measureMode = 1;

  // --- Controls -----------------------------------------------------------------
  QMenuBar* MainMenu1;
  QWidget* ToolBar1;
  QToolButton *SBPatient, *SBInitData, *SBConclusion, *SBCharts, *SBPrint, *SBSave, *SBService;
  QWidget* ToolBar2;
  QToolButton *SBOK, *SBEscape, *SBUp, *SBDown, *SBFast, *SBSlow, *SBGrid, *SBLabels;
  QComboBox* CBAmplitude;
  QComboBox* CBSpeed;
  QGroupBox* GroupBoxStatus;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3;
  QWidget* Panel1;
  QLabel* LeadLabel;
  QWidget* Panel2;
  TPaintBox* PaintBox1;
  QScrollBar* ScrollBar1;
  QFrame* PanelMeas;
  QLabel *LabelX, *LabelHR, *LabelY;
  QStatusBar* StatusBar1;
  QAction *OK, *ShowPatient, *ShowInitData, *ShowConclusion, *Charts, *Print, *SaveToArc, *Service, *Escape,
      *AmpUp, *AmpDown, *Fast, *Slow, *ToLeft, *ToRight, *Grid, *Labels, *HelpHint, *HelpContents;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void BuildActions();
  void BuildComponents();
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void SetCaption();
  void Measure(int mode);
  void SetSigns(int status);
  void SignClicked(QCheckBox* box, QCheckBox* other);
  void PrepareCurves();
  int DisplayPoints() const;
  void SetScrollRange(const SweepLayout& layout, int position);
  int KmvBottom() const;

  std::unique_ptr<PrintScreenHandlers> printHandlers_;
  bool shown_ = false;
  bool signsLoading_ = false;
};

// Creates the screen over entry `entryIndex` of `exam` and the caller's surface
// (curve 0 the lead, mark set 0 for its marks), shows it modally, deletes it and
// returns the modal result: 1 after OK, 2 after return.
int RunAnalysECG1Form(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* surface);
