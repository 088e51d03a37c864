#pragma once
// The 12-lead analysis screen: the twelve filtered leads of a measured 10-second
// recording on the millimetre grid with a tick at every reference mark, an
// overview strip of the whole record with the part a printed page holds, the
// measuring line, lead labels that move a curve, the lead selector and the
// recording's sign check boxes. The screen measures the entry when it is
// created, through the archive window's measuring routine.

#include <QDialog>
#include <QPointF>
#include <QRect>
#include <array>
#include <memory>
#include <vector>

#include "model/examination.h"
#include "recording/leadlabeldrag.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenuBar;
class QRadioButton;
class QStatusBar;
class QToolButton;
class MeasuringLine;
class RecordMouse;
class TLabels;
class TPaintBox;
class TSigScreen;
class PrintScreenHandlers;

// The printable width of a page in millimetres on the default printer in the
// given orientation (0 portrait, 1 landscape); 189 mm without a printer. The
// value is kept once asked for; Set replaces it (tests, a changed printer).
double PrintablePageWidthMM(int orientation);
void SetPrintablePageWidthMM(double mm);

class TAnalysECG12Form : public QDialog {
 public:
  TAnalysECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface);
  ~TAnalysECG12Form() override;

  // --- Operations other windows call ------------------------------------------
  void PaintBox1Paint();
  void PaintBox2Paint();
  void CBSpeedChange(int index);
  void GridExecute();
  void LabelsExecute();
  void DrawPrintAreaFrame();
  void UpdateToRightEnabled();

  void ShowLeadsExecute();
  void ToLeftExecute();
  void ToRightExecute();
  void FastExecute();
  void SlowExecute();
  void AmpUpExecute();
  void AmpDownExecute();
  void RGLeadsClick();
  void OKExecute();
  void EscapeExecute();
  // The window manager's close (the window has no close button of its own)
  // leaves it as Escape does: the new examination's road goes back to the
  // recording, never on as if the analysis were done.
  void reject() override;
  void StoreSigns();
  void ShowPatientExecute();
  void ShowInitDataExecute();
  void ShowConclusionExecute();
  void ServiceExecute();
  // Saves the examination, this entry and the patient; true when the archive
  // holds them now (the save command is then disabled until the next change).
  bool SaveToArcExecute();
  // QT dispersion of the entry's averaged-complex marks over the surface's
  // leads, in samples; NotDefined when no lead has both QRS onset and T end.
  int CalcQTDispersion();
  // Takes the mark correction's result back: with OK and a moved mark the four
  // marks of every lead go into the entry, the QT dispersion is computed again
  // and the entry measured again keeping them; otherwise the surface gets the
  // entry's marks back, so that nothing of a cancelled correction remains.
  void TakeCorrectedMarks(int modalResult);
  void CorrectLabelsExecute();

  // --- Fields -----------------------------------------------------------------
  TSigScreen* surface;
  std::unique_ptr<TSigScreen> overview;
  Examination* exam;
  ExaminationEntry* entry;
  std::array<Signal, 12> complexes;
  int samplingRate = 1000;
  int sampleCount = 0;
  int frameWidth = 0;
  int areaLeft = 0, areaRight = 0, areaTop = 0, areaBottom = 0;
  std::vector<int> baselines;
  std::vector<TLabels*> displayMarks;  // owned
  float stripStep = 1.0f;
  int scrollStep = 50;
  std::unique_ptr<MeasuringLine> measuring;
  std::unique_ptr<RecordMouse> recordMouse;
  // The rectangle drag on the overview strip.
  QPointF lastPoint;
  int mouseMode = 0;
  LeadLabelDrag leadDrag;
  int widestLead = 0;
  int widestRange = 0;
  QRect stripRect;
  std::array<QLabel*, 12> leadLabels{};
  int complexesSpeedIndex = 0;
  int complexesAmplitudeIndex = 0;
  bool patientChanged = false;
  bool examDataChanged = false;
  int recordWidth = 0;
  float stepRatio = 1.0f;
  int measureResult = 0;  // MeasureResult of the last measurement
  int measureDone = 0;    // its done flag
  int measureMode = 1;
  // Opened on an entry as it is stored: loaded from the archive, or saved on
  // an earlier showing of this recording (it keeps its archive id until a new
  // recording replaces it). Its marks and conclusions are kept, and there is
  // nothing to save until something changes.
  bool openedSaved = false;

  // --- Controls ---------------------------------------------------------------
  QMenuBar* MainMenu1;
  QWidget* ToolBar1;
  QToolButton *SBPatient, *SBInitData, *SBConclusion, *SBPWave, *SBPrint, *SBSave, *SBService, *SBCorrectLabels;
  QWidget* Panel1;
  QWidget* Panel2;
  QWidget* Panel3;
  TPaintBox* PaintBox1;
  TPaintBox* PaintBox2;
  QToolButton *SBLeft, *SBRight;
  QWidget* ToolBar2;
  QToolButton *SBOK, *SBEscape, *SBUp, *SBDown, *SBFast, *SBSlow, *SBGrid, *SBLabels;
  QComboBox* CBAmplitude;
  QComboBox* CBSpeed;
  QGroupBox* RGLeads;
  QButtonGroup* RGLeadsButtons;
  QGroupBox* GroupBoxStatus;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3;
  QFrame* PanelMeas;
  QLabel *LabelX, *LabelHR, *LabelY;
  QStatusBar* StatusBar1;
  QAction *OK, *ShowPatient, *ShowInitData, *ShowConclusion, *ShowPWaveData, *Print, *SaveToArc, *Service,
      *CorrectLabels, *Escape, *AmpUp, *AmpDown, *Fast, *Slow, *ToLeft, *ToRight, *Grid, *Labels, *HelpHint,
      *HelpContents;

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
  void ApplyCommandStates();
  void ClampScrollAfterSpeedChange();
  void ComputeFrameWidth();
  QRect StripRect() const;
  bool PaintBox2Event(QEvent* e);
  bool LeadLabelEvent(QLabel* label, QEvent* e);
  void CheckBox1Click();
  void CheckBox2Click(bool on);
  void CheckBox3Click(bool on);
  void AtrialSignClick(QCheckBox* other, bool on);
  void RelocateArchiveLists();

  std::unique_ptr<PrintScreenHandlers> printHandlers_;
  bool shown_ = false;
  bool signsLoading_ = false;
};

// Creates the screen over `exam` (its 12-lead entry 0) and the caller's surface
// of 12 curves and mark sets, shows it modally, deletes it and returns the
// modal result: 1 after OK, 2 after return.
int RunAnalysECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface);
