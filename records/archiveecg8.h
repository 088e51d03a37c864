#pragma once
// The archive window: the browser of the archive database. Its upper half
// lists the patients of the current selection, its lower half the 12-lead and
// single-lead entries of the current patient, each on an atrial and a
// ventricular page. It searches and sorts the patients, marks rows, and runs
// the archive commands (delete, re-measure, analyse, export, import, edit).
//
// The object exists for the whole run of the program, from start-up on,
// because the analysis screens measure through it and the data module drives
// its state; the main window shows it modally, again and again.
//
// The window holds no SQL: every list is a browse data set of the data module,
// the patient order goes through `TZ8DataModule::SetPatientsOrder`.
//
// The analysis screens and the prognosis window live in a layer above this one
// (they measure through this window); the window reaches them through
// `ArchiveWindowHooks`, set at start-up.

#include <QDialog>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/neighbours.h"
#include "archive/archiveapi.h"
#include "archive/archiveguard.h"
#include "archive/z8datamodule.h"
#include "exchange/exchangeui.h"
#include "records/archivefilter.h"

class ArchiveGrid;
class Examination;
class ExaminationEntry;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMessageBox;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class Signal;
class TSigScreen;

// The windows of the layers above that the archive window opens.
struct ArchiveWindowHooks {
  // The 12-lead analysis screen on an archived examination and a surface of the
  // archive window's making; its modal result.
  std::function<int(QWidget* owner, Examination* exam, TSigScreen* surface)> analyse12;
  // The single-lead analysis screen on entry `entry`.
  std::function<int(QWidget* owner, Examination* exam, int entry, TSigScreen* surface)> analyse1;
  // The prognosis window on the 12-lead entry and the single-lead entry.
  std::function<void(QWidget* owner, Examination* exam12, ExaminationEntry* entry12, ExaminationEntry* entry1)>
      prognosis;
};

class TArchiveECG8Form : public QDialog,
                         public ArchiveWindowLink,
                         public EntryMeasurement,
                         public ArchiveWindowService,
                         public z8::exchange::ExchangeUi,
                         public ArchiveGuard::Listener {
 public:
  // Without a data module the window only measures (the analysis screens'
  // routine); with one it opens the browse data sets and restores its layout.
  // A server lost under that first reading leaves the module lost and the
  // window made (ServerLostAtCreation); any other failure is thrown.
  explicit TArchiveECG8Form(QWidget* owner = nullptr, TZ8DataModule* module = nullptr);
  ~TArchiveECG8Form() override;

  // The error of a server lost under the window's first reading of the
  // lists, null when none was: the program's start tells it as it tells a
  // server lost at the connection, and the lists are read once it answers.
  std::exception_ptr ServerLostAtCreation() const { return lostAtCreation_; }

  void SetHooks(ArchiveWindowHooks hooks) { hooks_ = std::move(hooks); }

  // The measuring routine of the program: measures entry `entryIndex` of `exam`
  // on the worker thread under the wait window, then hands the filtered leads
  // and marks to `target` (may be null) and the averaged complexes to
  // `complexes` (may be null). Shows a refusal as "Отказ от измерений : " and
  // its reason. 1 measured, 0 refused; `result` and `done` as the library left them.
  int MeasureExamination(QWidget* owner, Examination& exam, int entryIndex, TSigScreen* target, Signal* complexes,
                         int mode, int& result, int& done);

  // The batch re-measurement's body: the worker on the calling thread, mode 1.
  MeasureOutcome Measure(Examination& exam, int entryIndex) override;

  // --- What the data module calls ---------------------------------------------
  // The data module's hold on the grids while it reopens its data sets; when it
  // lets go, the window shows what the lists now hold.
  void SetSuppressUpdates(bool suppress) override;
  void UpdatePatientsState() override;
  void UpdateExamsState() override;
  void ClearExamSelections() override;

  // --- The main window's archive command ---------------------------------------
  int ShowModal(QWidget* owner) override;
  // Closes the window with `result`, its layout and current patient stored.
  void done(int result) override;
  // Its title bar's close and Qt's own Escape: as "Выход", the main
  // window's loop ends on it.
  void reject() override;

  // --- The exchange's messages -------------------------------------------------
  void ProcessMessages() override;
  void ShowExportNotWritten(const z8::exchange::ExchangeText& message) override;
  void ShowImportSummary(const z8::exchange::ImportSummary& summary) override;
  bool AskRetryServerLost(const z8::exchange::ExchangeText& text, const std::string& detail) override;

  // --- State ---------------------------------------------------------------------
  void ShowFilterDescription();
  void UpdateMarksStatus();

  // --- Commands ----------------------------------------------------------------
  void ExitExecute();
  void ExaminPatientExecute();
  void DeletePatientExecute();
  void EditPatientExecute();
  void FilterArcExecute();
  void MarkAllPtsExecute();
  void ExportExecute();
  void ImportExecute();
  void ReCalcPtsExecute();
  void PrintPatientsExecute();
  void FindExecute();
  void AnalysExamExecute();
  void DeleteExamExecute();
  void MarkAllExamsExecute();
  void ReCalcExamsExecute();
  void PrognosisExecute();
  void AddRecordExecute();
  void MSetupClick();

  // The sample dumps of an examination opened for analysis.
  void DumpExamination(Examination& exam);
  void DumpSignals12(Examination& exam, int entryIndex);
  void DumpSignals1(Examination& exam, int entryIndex);
  // Where the dumps go: the user's data folder + "SAVED_ECG"; tests point it elsewhere.
  void SetDumpRoot(const QString& folder) { dumpRoot_ = folder; }
  QString DumpRoot() const;

  // Runs the incremental search for `text` (the search edit's change).
  void EditSearchChange(const QString& text);
  // The patient sort by the marked title (also run once at creation).
  void DBGridPtsSortMarkingChanged();

  // Key of the window's settings: _MainKey + "ArchiveECG8Form".
  static QString RegistryKey();

  // The selection criteria and the examination period; kept from one showing to the next.
  PatientFilter Filter;
  ExamDateFilter ExamDates;
  bool ExamsStateLocked = false;
  bool AnalysisBusy = false;

  // --- Components ------------------------------------------------------------------
  QMenuBar* MainMenu;
  QFrame* Panel1;
  QToolBar* SpeedBar1;
  QLabel* StaticText1;
  QToolButton* SBExamin;
  QToolButton* SBDeletePat;
  QToolButton* SBEditPat;
  QToolButton* SBFilter;
  QToolButton* SBPrintPts;
  QLabel* LabelSearch;
  QLineEdit* EditSearch;
  QToolButton* SBExit;
  ArchiveGrid* DBGridPts;
  QLabel* PatientsFooter;
  QSplitter* Splitter1;
  QFrame* Panel2;
  QToolBar* SpeedBar2;
  QToolButton* SBAnalysExam;
  QToolButton* SBDeleteExam;
  QToolButton* SBAddRecord;
  QToolButton* SBPrognosis;
  QLabel* StaticText2;
  QTabWidget* PageControlExams;
  QWidget* TabSheetECG12;
  QWidget* TabSheetECG1;
  QTabWidget* PageControlECG12;
  QWidget* TabSheetECG12_8;
  QWidget* TabSheetECG12_7;
  QTabWidget* PageControlECG1;
  QWidget* TabSheetECG1_8;
  QWidget* TabSheetECG1_7;
  ArchiveGrid* DBGridExams8_12;
  ArchiveGrid* DBGridExams7_12;
  ArchiveGrid* DBGridExams8_1;
  ArchiveGrid* DBGridExams7_1;
  QFrame* SpeedBar3;
  QLineEdit* DBEditDoctor;
  QLineEdit* DBEditDiagnose;
  QLineEdit* DBEditGroups;
  QLineEdit* DBEditComment;
  QStatusBar* StatusBar1;
  QLabel* StatusPanels[3];
  QFrame* PanelArchiveOps;
  QLabel* LabelOperation;
  QProgressBar* Animate;

  QAction* Exit;
  QAction* ExaminPatient;
  QAction* DeletePatient;
  QAction* EditPatient;
  QAction* FilterArc;
  QAction* MarkAllPts;
  QAction* Export;
  QAction* Import;
  QAction* ReCalcPts;
  QAction* PrintPatients;
  QAction* Find;
  QAction* AnalysExam;
  QAction* DeleteExam;
  QAction* MarkAllExams;
  QAction* ReCalcExams;
  QAction* Prognosis;
  QAction* AddRecord;
  QAction* MSetup;
  QAction* MHint;
  QAction* MContent;
  // The line that says the server is lost and tried again; hidden otherwise.
  QLabel* ServerLostLine;
  // While the window is shown, it follows the archive through the guard of
  // the data module's connection: whether another workstation changed it,
  // whether its server still answers. (Re)starts following the module's archive.
  void StartFollowing();
  // Stops following; nothing more of it reaches the window.
  void StopFollowing();
  // Whether the window follows the module's archive now.
  bool Following() const;

  // The follower's news, on the interface thread.
  void ArchiveChanged(std::int64_t total) override;
  void ArchiveLost() override;
  void ArchiveBack() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // StartFollowing followed the module's archive, and nothing stopped it since.
  bool following_ = false;
  // ShowModal has read the lists for the showing under way.
  bool readBeforeShowing_ = false;
  // The window started the guard on a server that did not answer the first
  // connection: a count the guard reads before the connection is made again
  // came through an attach of that guard, so the server answers.
  bool guardStartedLost_ = false;
  class Busy;
  class Lock;
  class ControlsOff;
  class ButtonDown;

  void BuildActions();
  void BuildComponents();
  void FormCreate();
  void FormShow();
  // The lists' state shown and followed once they are read (`read`), or once
  // a read of them met the lost server: nothing more is read from it then.
  void ShowListsState(bool read);
  void FormClose();
  void AttachGrids();
  void DetachGrids();
  void PageControlExamsChange();
  void UpdateDetailFields();
  void RestoreLayouts();
  // The panes' split at the splitter's present height, the top as the user left it.
  void FitSplit();
  void SaveLayouts();
  void SetPatientActionsEnabled(int n);
  int Message(const QString& text, int type, int helpContext, int buttons);
  QString ExamHint(const BrowseDataSet& set, int row, int grid, int column) const;
  std::vector<ArchiveGrid*> ExamGrids() const;
  bool OnECG12Page() const;
  bool OnVentricularPage() const;
  BrowseDataSet* VisibleExamSet() const;
  std::int64_t CurrentPatientId() const;
  // The examinations of the marks of all four examination grids, each once, in
  // grid order (12-lead grids first) and row order.
  std::vector<std::int64_t> MarkedExaminationIds() const;
  std::vector<std::int64_t> MarkedEntryIds() const;
  // Re-measures `exam`'s entries that `which` selects and stores them; the set
  // is reopened on the examination. False when the archive no longer holds
  // the examination (deleted at another workstation): nothing is measured.
  bool RemeasureExamination(BrowseDataSet& set, int examId, int kindMask, bool anyKind);
  // Whether the user is in the middle of something (a command, a dialog, a
  // menu, a list held still): the lists do not change under him then.
  bool UserBusy() const;
  // The follower's news put off while the user was busy, applied once he is not.
  void ApplyFollowing();
  // After the server came back: the lists, their headings and the current
  // patient shown as read again, and the search typed meanwhile made.
  void ShowListsAgain();
  // Shows or hides the line of the lost server.
  void ShowServerLost(bool lost);
  // Whether the window is without its server: lost, or said so in its line.
  bool SaysServerLost() const;
  // Searches the search box's whole text when letters typed without the
  // server wait for it and the lists are back.
  void SearchIfPending();
  // The question of a lost server (TellServerLost) open over this window; null
  // when none is.
  QMessageBox* LostServerQuestion() const;
  // A patient or an examination the user asked for is no longer in the
  // archive: said in the interface language, the lists read afresh.
  void SayDeletedElsewhere(int textId);
  void SayDeletedElsewhere(const QString& text);
  // False, with the user told and the lists read afresh, when another
  // workstation deleted the examination the user asked for.
  bool ExaminationStillStored(int examId);
  // After a recalculation: how many of the marked patients and examinations
  // were deleted at another workstation before their turn came.
  void SayNotRecalculated(int patients, int exams);

  TZ8DataModule* module_;
  ArchiveWindowHooks hooks_;
  QString dumpRoot_;
  bool created_ = false;
  int splitTop_ = 0;  // the top pane's height in pixels the user left, kept as the window's size changes
  std::exception_ptr lostAtCreation_;
  bool attached_ = false;
  bool busy_ = false;
  bool importSummaryShown_ = false;
  int examsSubscription12_ = 0;
  int examsSubscription1_ = 0;
  int patientsSubscription_ = 0;
  std::vector<QAction*> commands_;
  // The follower's news not applied yet.
  std::optional<std::int64_t> followTotal_;
  bool lostPending_ = false;
  bool backPending_ = false;
  QTimer* followRetry_ = nullptr;
  // The lists read again while a question was open over the window, to be
  // shown once it has closed.
  bool showAgainPending_ = false;
  // Letters typed in the search box while the server was lost, not searched yet.
  bool searchPending_ = false;
};

// The archive window, from start-up to the end of the run; null outside it.
extern TArchiveECG8Form* ArchiveECG8Form;
