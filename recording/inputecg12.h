#pragma once
// The 12-lead recording screen: the operator watches the twelve leads of entry 0
// arrive as a moving sweep, sets amplitude, speed, filters, grid and the place
// of each lead, marks pacemaker, atrial fibrillation or flutter, and accepts
// the recording ("Ввод", mrOk) or abandons it ("Отмена", mrCancel).
//
// Samples are announced by WM_ECGSAMPLES (a count per lead), sent by the
// screen's own 10 ms playback timer; the screen takes them from the entry's
// signals at its playback position, passes them through the recording filter
// chain and draws them three pixel columns at a time. The recording itself is
// the raw sample files of the "ECG12" folder beside the program, loaded when
// the screen is shown; the leads no file supplies are derived.

#include <QDialog>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "recording/leadlabeldrag.h"

class Examination;
class ExaminationEntry;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QIODevice;
class QLabel;
class QMenuBar;
class QProgressBar;
class QStatusBar;
class QTimer;
class QToolButton;
class QWidget;
class TPaintBox;
class TRecordingFilterChain;
class TSigScreen;
class TSlider;

// The folder of the raw sample files the recording screens load: "ECG12" in the
// program's folder, or the folder a test set.
QString ECG12Folder();
void SetECG12FolderOverride(const QString& folder);  // empty: back to the program's

// Reads up to `count` raw samples (little-endian signed 32-bit) from the start
// of `file` into the front of `samples` (which must hold `count`); returns how
// many whole samples could be read.
qint64 ReadRawSamples(QIODevice& file, std::vector<std::int32_t>& samples, qint64 count);

// The display point of the column whose time falls at `sweepTime` ms, from the
// filtered values `q` up to `position`: the value at the position itself for
// the first columns of a sweep (`nearStart`) or position < 3, otherwise a cubic
// through the last four values.
std::int32_t SweepDisplayValue(const std::vector<std::int32_t>& q, int position, float sweepTime, bool nearStart);

class TInputECG12Form : public QDialog {
 public:
  TInputECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface);
  ~TInputECG12Form() override;

  // --- Filter chain stages, one sample of one lead (channel = lead number). The
  // state is kept per lead for the whole run of the program.
  float RemoveBaseline(int channel, float x);
  float LowPass(int channel, float x);
  float Cancel50Hz(int channel, float x);
  float Cancel35Hz(int channel, float x);
  float RemoveDrift(int channel, float x);
  static TRecordingFilterChain& FilterChain();

  // Consumes n samples of every lead; n < 0: the link to the device is lost.
  void WMEcgSamples(int n);
  void PlaybackTimer();
  virtual void PaintBox1Paint();
  virtual void InputECGExecute();
  void CancelECGExecute();
  // The lead that cannot be accepted (a file that failed to load, or a lead
  // shorter than the recording), by its curve name; empty when all are whole.
  QString IncompleteLead() const;

  // --- State ------------------------------------------------------------------
  TSigScreen* surface;
  Examination* exam;
  ExaminationEntry* entry;
  std::vector<int> baselines;
  std::unique_ptr<TSlider> sweepStrip;
  std::unique_ptr<TSlider> bgColumn;
  std::unique_ptr<TSlider> gridDotColumn;
  std::unique_ptr<TSlider> gridLineColumn;
  QPixmap greenMark;
  int samplingRate = 1000;
  int N = 0;
  int position = 0;
  int sweepX = 0;
  float sweepTime = 0.0f;
  bool firstPassDone = false;
  int settled = 0;
  float k = 0.9f;
  float dragStartX = 0, dragStartY = 0;
  bool scaling = false;
  LeadLabelDrag leadDrag;
  bool hold = false;
  std::array<QLabel*, 12> leadLabels{};
  QTimer* Timer1;
  int x0 = -1;
  int sweepEnd = 0;
  int paintBoxTop = 0;
  int H = 0;
  // The files loaded in full and derived leads computed; nothing plays otherwise.
  bool loaded = false;
  QString failedLead;

  // --- Components ---------------------------------------------------------------
  QMenuBar* MainMenu1;
  QStatusBar* StatusBar1;
  QLabel* StatusPanel0;
  QWidget* StatusPanel1;
  QWidget* ToolBar1;
  QWidget* LeadPanel;
  TPaintBox* PaintBox1;
  QProgressBar* ProgressBar1;
  QToolButton* SBOK;
  QToolButton* SBSettl;
  QToolButton* SBPause;
  QToolButton* SBCancel;
  QComboBox* AmpCombo;
  QToolButton* SBAmpUp;
  QToolButton* SBAmpDown;
  QComboBox* SpeedCombo;
  QToolButton* SBFast;
  QToolButton* SBSlow;
  QToolButton* SBF50;
  QToolButton* SBF35;
  QToolButton* SBF032;
  QToolButton* SBGrid;
  QGroupBox* SignsGroup;
  QCheckBox* CBPacemaker;
  QCheckBox* CBFibrillation;
  QCheckBox* CBFlutter;
  QAction* InputECG;
  QAction* Pause;
  QAction* CancelECG;
  QAction* AmpUp;
  QAction* AmpDown;
  QAction* Fast;
  QAction* Slow;
  QAction* F50;
  QAction* F35;
  QAction* F032;
  QAction* Grid;
  QAction* Electrodes;
  QAction* HelpHint;
  QAction* HelpContents;

  void reject() override;
  void done(int r) override;

 protected:
  // The screens of one kind over entry `entryIndex`, named `name` (the key of
  // their stored settings).
  TInputECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface, int entryIndex, const QString& name);
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  // Key preview: Enter and the arrows reach their actions from any control.
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

  // The filter state the screen runs on (one per kind of screen).
  virtual TRecordingFilterChain& Chain() { return FilterChain(); }
  // Draws the sweep column at `sweepX` and moves it on.
  virtual void SweepColumn();
  virtual void FormShow();
  // Sweep geometry, surface size and baselines from the paint box's size.
  virtual void LayoutSweep();
  void ShowReadMessage(const QString& text);
  // The name a message gives lead number `lead`: that of the examination's
  // lead system (the standard names for systems without a table of their own).
  virtual QString LeadTitle(int lead) const;
  // Speed, amplitude and grid controls set from the surface, which applies them.
  void ShowSurfaceSettings();
  void ApplyAmplitude(int index);
  // Bottom row of the calibration mark: level with the amplitude-down button.
  int KmvBottom() const;

  bool shown_ = false;
  bool closed_ = false;
  QRect dirty_;  // canvas columns the sweep drew since they were last shown

 private:
  void BuildComponents();
  void BuildActions();
  void FormCreate();
  void FormClose();
  bool LoadSamples();
  void ApplySpeed(int index);
  void GridExecute();
  void DrawColumn(int x);
  void FillColumn(int stripColumn, int x);
  void CopyStripColumn(int from, int to);
  void BlitColumn(const TSlider& column, int stripColumn, int top);
  void RebuildColumns();
  int ComposeOptionsWord() const;
  void StatusBar1DrawPanel(QPainter& p, const QRect& rect);
  bool LeadLabelEvent(QLabel* label, QEvent* e);
  bool PaintBoxEvent(QEvent* e);

  bool inTimer_ = false;
};

// Creates the screen over entry 0 of `exam` and the caller's surface (12 curves
// in lead order, arranged), shows it modally, deletes it and returns the modal
// result: mrOk after "Ввод", mrCancel otherwise.
int RunInputECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface);
