/*
 * Runs the modal review of a twelve-lead entry: it measures the entry, draws the leads with a
 * frame around the part that fits a printed page, and leads on to correction, printing and saving.
 * Construction builds actions, widgets and the measurement; the first show adds what depends on
 * laid-out sizes. ScrollPos and recordWidth count points at the fastest speed, frameWidth and
 * drawn curves at the current one, and stepRatio converts between them. Commands change the shared
 * surface, rebuild display points where speed or marks changed, and invalidate the paint boxes.
 * The enabled state of SaveToArc doubles as the sign of unsaved work.
 */
#include "review/analysecg12.h"
#include "review/analysisparts.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/whatsthis.h"
#include "app/windowplacement.h"
#include "archive/z8datamodule.h"
#include "platform/regreader.h"
#include "records/archiveecg8.h"
#include "records/examdata.h"
#include "records/setup.h"
#include "records/patdata.h"
#include "reports/conclusionform.h"
#include "reports/printmenus.h"
#include "review/archivesaving.h"
#include "review/correctlabels8.h"
#include "review/showpwaveparams.h"
#include "recording/paintbox.h"
#include "recording/programpictures.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_recording.h"
#include "resources/formtextids_review.h"
#include "resources/z8res.h"

namespace {

constexpr int kAnalysEcg12HelpContext = 103000;
// Serves two purposes: the colour of the leads that are not chosen in RGLeadsClick, and the
// background of the overview strip.
constexpr TColor kDimmed = 0xC0C0C0;
constexpr TColor kFrameColor = 0xFF0000;  // blue

QString Key(const char* name) { return QString::fromUtf8(name); }

// One slot per orientation, kept for the whole run of the program. Orientation 1 is landscape and
// has slot 1; any other value falls into slot 0, portrait. The slot is returned by reference so
// that both functions below can fill it.
std::optional<double>& CachedPageWidth(int orientation) {
  static std::optional<double> cache[2];
  return cache[orientation == 1 ? 1 : 0];
}

}  // namespace

// Asks the default printer for the width of its paintable area once per orientation and remembers
// the answer. ComputeFrameWidth needs this value at each repaint, so without the cache each
// repaint would set up a printer object. A printer changed while the program runs is therefore not
// noticed here.
double PrintablePageWidthMM(int orientation) {
  std::optional<double>& cached = CachedPageWidth(orientation);
  if (cached) return *cached;
  // The width used when there is no default printer or when it reports an empty paint rectangle.
  // This fallback is cached like a real answer.
  double mm = 189.0;
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (!info.isNull()) {
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setPageOrientation(orientation == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
    const double w = printer.pageLayout().paintRect(QPageLayout::Millimeter).width();
    if (w > 0) mm = w;
  }
  cached = mm;
  return mm;
}

// Fills both slots, so from then on PrintablePageWidthMM returns this value for either orientation
// without asking a printer.
void SetPrintablePageWidthMM(double mm) {
  CachedPageWidth(0) = mm;
  CachedPageWidth(1) = mm;
}

namespace {

// What the print preview drives: the screen keeps its speed, grid and marks
// equal to the page's, and frames the printable part again when it closes.
class AnalysisPrintHandlers : public PrintScreenHandlers {
 public:
  explicit AnalysisPrintHandlers(TAnalysECG12Form* form) : form_(form) {}
  void CBSpeedChange(int speedIndex) override { form_->CBSpeedChange(speedIndex); }
  // Triggering flips the checkable action and then runs GridExecute through its connection.
  // Calling GridExecute directly would only apply the old checked state again. The same holds for
  // Labels below.
  void GridExecute() override { form_->Grid->trigger(); }
  void LabelsExecute() override { form_->Labels->trigger(); }
  // The order counts: DrawPrintAreaFrame recomputes frameWidth from the stored print orientation,
  // which may differ after the preview, and UpdateToRightEnabled then judges the scroll position
  // by that new width.
  void PreviewClosed() override {
    form_->DrawPrintAreaFrame();
    form_->UpdateToRightEnabled();
  }
  void RepaintScreen() override {
    form_->PaintBox1->Invalidate();
    form_->PaintBox2->Invalidate();
  }

 private:
  TAnalysECG12Form* form_;
};

}  // namespace

// The actions come first because the menus and tool buttons are built from them, and FormCreate
// comes last because it reads widget sizes and sets action states. A null exam gives a null entry,
// on which FormCreate and FormShow return early. The surface and the exam belong to the caller and
// have to outlive the window.
TAnalysECG12Form::TAnalysECG12Form(QWidget* owner, Examination* exam_, TSigScreen* surface_)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      surface(surface_),
      exam(exam_),
      entry(exam_ ? exam_->Entry(0) : nullptr),
      printHandlers_(std::make_unique<AnalysisPrintHandlers>(this)) {
  setObjectName(QStringLiteral("AnalysECG12Form"));
  setProperty("helpContext", kAnalysEcg12HelpContext);
  BuildActions();
  BuildComponents();
  FormCreate();
}

TAnalysECG12Form::~TAnalysECG12Form() { FormDestroy(); }

void TAnalysECG12Form::BuildActions() {
  // Builds one action of the window. A help number of 0 leaves the helpContext property unset, and
  // an empty key sequence leaves the action without a shortcut. Adding the action to the window
  // itself makes its shortcut work anywhere in the window, not just through a menu.
  auto make = [this](int caption, int hint, const QKeySequence& key, int help) {
    auto* a = new QAction(FormStr(caption), this);
    a->setToolTip(FormStr(hint));
    a->setStatusTip(FormStr(hint));
    if (help) a->setProperty("helpContext", help);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
    return a;
  };
  using namespace FormText::Review;
  namespace Rec = FormText::Recording;
  OK = make(ActOK, ActOKHint, QKeySequence(Qt::Key_Return), 0);
  // Return and the keypad's Enter are different keys in Qt, so both are listed; this replaces the
  // single shortcut given to make().
  OK->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  ShowPatient = make(ActShowPatient, ActShowPatientHint, {}, 102100);
  ShowInitData = make(ActShowInitData, ActShowInitDataHint, {}, 102200);
  ShowConclusion = make(ActShowConclusion, ActShowConclusionHint, {}, 103500);
  ShowPWaveData = make(ActShowPWave, ActShowPWaveHint, {}, 0);
  Print = make(ActPrint, ActPrintHint, {}, 103600);
  SaveToArc = make(ActSaveToArc, ActSaveToArcHint, {}, 103700);
  Service = make(ActService, ActServiceHint, {}, 106000);
  CorrectLabels = make(ActCorrectLabels, ActCorrectLabelsHint, {}, 103800);
  Escape = make(ActEscape, ActEscapeHint, QKeySequence(Qt::Key_Escape), kAnalysEcg12HelpContext);
  // The plain arrow keys step amplitude and speed; scrolling through the record takes Ctrl with
  // Left or Right.
  AmpUp = make(Rec::ActAmpUp, Rec::ActAmpUpHint, QKeySequence(Qt::Key_Up), kAnalysEcg12HelpContext);
  AmpDown = make(Rec::ActAmpDown, Rec::ActAmpDownHint, QKeySequence(Qt::Key_Down), kAnalysEcg12HelpContext);
  Fast = make(Rec::ActFast, Rec::ActFastHint, QKeySequence(Qt::Key_Right), kAnalysEcg12HelpContext);
  Slow = make(Rec::ActSlow, Rec::ActSlowHint, QKeySequence(Qt::Key_Left), kAnalysEcg12HelpContext);
  ToLeft = make(ActToLeft, ActToLeftHint, QKeySequence(Qt::CTRL | Qt::Key_Left), kAnalysEcg12HelpContext);
  ToRight = make(ActToRight, ActToRightHint, QKeySequence(Qt::CTRL | Qt::Key_Right), kAnalysEcg12HelpContext);
  Grid = make(ActGrid, ActGridHint, {}, kAnalysEcg12HelpContext);
  Grid->setCheckable(true);
  Labels = make(ActLabels, ActLabelsHint, {}, kAnalysEcg12HelpContext);
  Labels->setCheckable(true);
  Labels->setChecked(true);
  HelpHint = make(Rec::HelpHint, Rec::HelpHintHint, QKeySequence(Qt::Key_F1), 0);
  HelpContents = make(Rec::HelpContents, Rec::HelpContentsHint, {}, 0);

  connect(OK, &QAction::triggered, this, [this] { OKExecute(); });
  connect(Escape, &QAction::triggered, this, [this] { EscapeExecute(); });
  connect(AmpUp, &QAction::triggered, this, [this] { AmpUpExecute(); });
  connect(AmpDown, &QAction::triggered, this, [this] { AmpDownExecute(); });
  connect(Fast, &QAction::triggered, this, [this] { FastExecute(); });
  connect(Slow, &QAction::triggered, this, [this] { SlowExecute(); });
  connect(ToLeft, &QAction::triggered, this, [this] { ToLeftExecute(); });
  connect(ToRight, &QAction::triggered, this, [this] { ToRightExecute(); });
  connect(Grid, &QAction::triggered, this, [this] { GridExecute(); });
  connect(Labels, &QAction::triggered, this, [this] { LabelsExecute(); });
  connect(ShowPatient, &QAction::triggered, this, [this] { ShowPatientExecute(); });
  connect(ShowInitData, &QAction::triggered, this, [this] { ShowInitDataExecute(); });
  connect(ShowConclusion, &QAction::triggered, this, [this] { ShowConclusionExecute(); });
  connect(SaveToArc, &QAction::triggered, this, [this] { SaveToArcExecute(); });
  connect(Service, &QAction::triggered, this, [this] { ServiceExecute(); });
  connect(CorrectLabels, &QAction::triggered, this, [this] { CorrectLabelsExecute(); });
  connect(ShowPWaveData, &QAction::triggered, this, [this] {
    SBPWave->setDown(true);
    RunShowPWaveParamsForm(this);
    SBPWave->setDown(false);
  });
  // The print menu works on the same surface and complexes as this window and calls back through
  // printHandlers_ to keep the screen in step with the page. It is given the speed and amplitude
  // of the correction window, complexesSpeedIndex and complexesAmplitudeIndex, not those of the
  // rhythm shown here.
  connect(Print, &QAction::triggered, this, [this] {
    SBPrint->setDown(true);
    RunPrint12Form(this, exam, surface, complexes.data(), measureResult, measureDone, complexesSpeedIndex,
                   complexesAmplitudeIndex, printHandlers_.get());
    SBPrint->setDown(false);
    if (MainECGForm8) MainECGForm8->CursorToButton(SBOK);
  });
  connect(HelpHint, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpTopic(QStringLiteral("IDH_ECGAnalysis_12"));
  });
  connect(HelpContents, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpContents();
  });
}

void TAnalysECG12Form::BuildComponents() {
  using namespace FormText::Review;
  namespace Rec = FormText::Recording;
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  MainMenu1 = new QMenuBar(this);
  QMenu* ecg = MainMenu1->addMenu(FormStr(MenuECG));
  ecg->setToolTip(FormStr(MenuECGHint));
  for (QAction* a : {OK, ShowPatient, ShowInitData, ShowConclusion, ShowPWaveData, Print, SaveToArc, Service,
                     CorrectLabels, Escape})
    ecg->addAction(a);
  QMenu* view = MainMenu1->addMenu(FormStr(Rec::MenuView));
  view->setToolTip(FormStr(MenuViewHint));
  for (QAction* a : {AmpUp, AmpDown, Fast, Slow, ToLeft, ToRight, Grid, Labels}) view->addAction(a);
  QMenu* help = MainMenu1->addMenu(FormStr(Rec::MenuHelp));
  help->addAction(HelpHint);
  help->addAction(HelpContents);
  top->setMenuBar(MainMenu1);

  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  AnalysisBarWallpaper(ToolBar1);
  auto* bar1 = new QHBoxLayout(ToolBar1);
  bar1->setContentsMargins(3, 2, 3, 2);
  SBPatient = AnalysisToolButton(ToolBar1, ShowPatient, "SBPatient");
  SBInitData = AnalysisToolButton(ToolBar1, ShowInitData, "SBInitData");
  SBConclusion = AnalysisToolButton(ToolBar1, ShowConclusion, "SBConclusion");
  SBPWave = AnalysisToolButton(ToolBar1, ShowPWaveData, "SBPWave");
  SBPrint = AnalysisToolButton(ToolBar1, Print, "SBPrint");
  SBSave = AnalysisToolButton(ToolBar1, SaveToArc, "SBSave");
  SBService = AnalysisToolButton(ToolBar1, Service, "SBService");
  SBCorrectLabels = AnalysisToolButton(ToolBar1, CorrectLabels, "SBCorrectLabels");
  for (QToolButton* b : {SBPatient, SBInitData, SBConclusion, SBPWave, SBPrint, SBSave, SBService, SBCorrectLabels})
    bar1->addWidget(b);
  bar1->addStretch(1);
  top->addWidget(ToolBar1);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  top->addLayout(middle, 1);

  // Fills leadLabels, which the radio buttons further down take their texts from, so the column
  // has to be built before them.
  Panel1 = BuildLeadLabelColumn(this, leadLabels);
  middle->addWidget(Panel1);

  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto* centre = new QVBoxLayout(Panel2);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->setSpacing(0);
  PaintBox1 = new TPaintBox(Panel2);
  PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
  PaintBox1->setToolTip(FormStr(PaintBoxHint));
  PaintBox1->setStatusTip(FormStr(PaintBoxHint));
  PaintBox1->setMouseTracking(true);
  PaintBox1->installEventFilter(this);
  // The paint box calls back for its contents, so the rest of the code just invalidates it. The
  // same arrangement serves PaintBox2.
  PaintBox1->OnPaint = [this] { PaintBox1Paint(); };
  centre->addWidget(PaintBox1, 1);
  Panel3 = new QWidget(Panel2);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  auto* strip = new QHBoxLayout(Panel3);
  strip->setContentsMargins(0, 1, 0, 1);
  strip->setSpacing(1);
  SBLeft = AnalysisToolButton(Panel3, ToLeft, "SBLeft", QStyle::SP_ArrowLeft);
  SBRight = AnalysisToolButton(Panel3, ToRight, "SBRight", QStyle::SP_ArrowRight);
  PaintBox2 = new TPaintBox(Panel3);
  PaintBox2->setObjectName(QStringLiteral("PaintBox2"));
  PaintBox2->setFixedHeight(20);
  PaintBox2->setToolTip(FormStr(StripHint));
  PaintBox2->setStatusTip(FormStr(StripHint));
  PaintBox2->setMouseTracking(true);
  PaintBox2->installEventFilter(this);
  PaintBox2->OnPaint = [this] { PaintBox2Paint(); };
  for (QToolButton* b : {SBLeft, SBRight}) {
    // Holding the button down keeps scrolling; ToLeftExecute and ToRightExecute disable their
    // action at the ends of the record.
    b->setAutoRepeat(true);
    b->setFixedSize(20, 20);
  }
  strip->addWidget(SBLeft);
  strip->addWidget(PaintBox2, 1);
  strip->addWidget(SBRight);
  centre->addWidget(Panel3);
  middle->addWidget(Panel2, 1);

  ToolBar2 = new QWidget(this);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolBar2->setMinimumWidth(87);
  AnalysisBarWallpaper(ToolBar2);
  auto* tools = new QVBoxLayout(ToolBar2);
  tools->setContentsMargins(3, 3, 3, 3);
  tools->setSpacing(2);
  SBOK = AnalysisToolButton(ToolBar2, OK, "SBOK");
  SBEscape = AnalysisToolButton(ToolBar2, Escape, "SBEscape");
  CBAmplitude = AmplitudeBox(ToolBar2);
  SBUp = AnalysisToolButton(ToolBar2, AmpUp, "SBUp", QStyle::SP_ArrowUp);
  SBDown = AnalysisToolButton(ToolBar2, AmpDown, "SBDown", QStyle::SP_ArrowDown);
  CBSpeed = SpeedBox(ToolBar2);
  SBFast = AnalysisToolButton(ToolBar2, Fast, "SBFast", QStyle::SP_ArrowRight);
  SBSlow = AnalysisToolButton(ToolBar2, Slow, "SBSlow", QStyle::SP_ArrowLeft);
  for (QToolButton* b : {SBUp, SBDown, SBFast, SBSlow}) b->setAutoRepeat(true);
  SBGrid = AnalysisToolButton(ToolBar2, Grid, "SBGrid");
  SBLabels = AnalysisToolButton(ToolBar2, Labels, "SBLabels");
  for (QToolButton* b : {SBOK, SBEscape, SBUp, SBDown, SBFast, SBSlow, SBGrid, SBLabels})
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  RGLeads = new QGroupBox(FormStr(LeadsGroup), ToolBar2);
  RGLeads->setObjectName(QStringLiteral("RGLeads"));
  RGLeads->setToolTip(FormStr(LeadsHint));
  RGLeads->setStatusTip(FormStr(LeadsHint));
  auto* leads = new QVBoxLayout(RGLeads);
  leads->setContentsMargins(4, 2, 2, 2);
  leads->setSpacing(0);
  RGLeadsButtons = new QButtonGroup(this);
  // Button id 0 stands for all leads and ids 1 to 12 for leads 0 to 11, hence the k - 1 here and
  // wherever checkedId() is read.
  for (int k = 0; k <= 12; ++k) {
    auto* r = new QRadioButton(k == 0 ? FormStr(LeadsAll) : leadLabels[static_cast<std::size_t>(k - 1)]->text(), RGLeads);
    // Keeps the keyboard focus off the radio buttons, which would otherwise use the arrow keys to
    // move the choice.
    r->setFocusPolicy(Qt::NoFocus);
    RGLeadsButtons->addButton(r, k);
    leads->addWidget(r);
  }
  RGLeadsButtons->button(0)->setChecked(true);
  connect(RGLeadsButtons, &QButtonGroup::idClicked, this, [this](int) { RGLeadsClick(); });

  GroupBoxStatus = new QGroupBox(FormStr(Rec::SignsGroup), ToolBar2);
  GroupBoxStatus->setObjectName(QStringLiteral("GroupBoxStatus"));
  GroupBoxStatus->setToolTip(FormStr(Rec::SignsHint));
  GroupBoxStatus->setStatusTip(FormStr(Rec::SignsHint));
  auto* signs = new QVBoxLayout(GroupBoxStatus);
  signs->setContentsMargins(4, 2, 2, 2);
  auto check = [this](int caption, int hint, const char* name) {
    auto* c = new QCheckBox(FormStr(caption), GroupBoxStatus);
    c->setObjectName(QString::fromLatin1(name));
    c->setToolTip(FormStr(hint));
    c->setStatusTip(FormStr(hint));
    c->setFocusPolicy(Qt::NoFocus);
    return c;
  };
  CheckBox1 = check(Rec::Pacemaker, Rec::PacemakerHint, "CheckBox1");
  CheckBox2 = check(Rec::AtrialFibrillation, Rec::AtrialFibrillationHint, "CheckBox2");
  CheckBox3 = check(Rec::AtrialFlutter, Rec::AtrialFlutterHint, "CheckBox3");
  for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3}) signs->addWidget(c);
  // A toggled signal also comes when code sets the box. signsLoading_ marks those cases, so that
  // filling the boxes from the entry neither measures again nor counts as a change to save. The
  // two boxes below are guarded in the same way.
  connect(CheckBox1, &QCheckBox::toggled, this, [this] {
    if (!signsLoading_) CheckBox1Click();
  });
  connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) {
    if (!signsLoading_) CheckBox2Click(on);
  });
  connect(CheckBox3, &QCheckBox::toggled, this, [this](bool on) {
    if (!signsLoading_) CheckBox3Click(on);
  });

  for (QWidget* w : std::initializer_list<QWidget*>{SBOK, SBEscape, CBAmplitude, SBUp, SBDown, CBSpeed, SBFast,
                                                   SBSlow, SBGrid, SBLabels, RGLeads, GroupBoxStatus})
    tools->addWidget(w);
  tools->addStretch(1);
  middle->addWidget(ToolBar2);

  // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so the step
  // commands can move the list without coming back here.
  connect(CBSpeed, &QComboBox::activated, this, [this](int index) { CBSpeedChange(index); });
  connect(CBAmplitude, &QComboBox::activated, this, [this](int index) {
    // Choosing the entry that is already shown also emits activated; the comparison with the
    // surface saves that needless repaint.
    if (index != surface->AmplitudeIndex()) {
      surface->SelectAmplitude(index, AmpUp, AmpDown);
      PaintBox1->Invalidate();
    }
  });

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  top->addWidget(StatusBar1);

  // The measuring panel floats over every panel of the window.
  AttachMeasuringLine(this, surface);
  AttachRecordMouse(this);
}

// Does the part of the setup that needs no laid-out sizes: sampling data, buffers, saved settings
// and the first measurement. Sampling rate and sample count are taken from lead 0 and then used
// for the whole record.
void TAnalysECG12Form::FormCreate() {
  if (MainECGForm8) MainECGForm8->RemoveMoveSize(this);
  if (entry) {
    samplingRate = entry->GetSignal(0)->sampling;
    sampleCount = static_cast<int>(entry->GetSignal(0)->samples.size());
  }
  // The screen's available area, frame and all; the window lays itself out
  // once, for the size it is shown with.
  setWindowState(Qt::WindowNoState);
  PlaceOverScreen(this);
  // Without a surface or an entry the window stays empty: there are no display marks, no overview
  // and no measurement.
  if (!surface || !entry) return;

  // The whole record at 200 mm/s, the last speed of the surface's table.
  const float fastest = surface->Speeds.empty() ? 200.0f : surface->Speeds.back();
  // Turns the record's duration into pixels at the fastest speed. For example 10000 samples at
  // 1000 per second last 10 s; at 200 mm/s that is 2000 mm, and at 40 pixels per cm recordWidth is
  // 8000. Without a sampling rate the value is not computed here.
  if (samplingRate > 0)
    recordWidth = static_cast<int>(static_cast<double>(sampleCount) * fastest / samplingRate * surface->PixPerCM_X * 0.1);
  // Each curve gets a buffer for the fastest speed, the one that needs the most points, and slower
  // speeds fill just a part of it. The marks are created in the same order, so displayMarks[i]
  // belongs to Curves[i]; FormDestroy deletes them.
  for (TCurve* c : surface->Curves) {
    c->DisplaySignal.samples.assign(static_cast<std::size_t>(std::max(recordWidth, 0)), 0);
    displayMarks.push_back(new TLabels(surface->LabelsColor));
  }
  const bool labels = TRegReader(Key(Z8res::_MainKey) + "AnalysECG").ReadBool(Key(Z8res::_KeyLabels), true);
  // setChecked does not emit triggered, so LabelsExecute does not run and the surface's own flag
  // has to be set beside it.
  Labels->setChecked(labels);
  surface->LabelsVisible = labels;
  // The correction window starts at the last speed of the table and the first amplitude;
  // CorrectLabelsExecute later remembers what the user left there.
  complexesSpeedIndex = static_cast<int>(surface->Speeds.size()) - 1;
  complexesAmplitudeIndex = 0;
  stepRatio = 1.0f;
  scrollStep = 50;
  // An entry from the archive is measured in mode 2, a new one in mode 1. The flag also makes
  // FormShow start with saving disabled, as nothing has changed yet.
  openedSaved = exam->state == StateStored || entry->id != 0;
  measureMode = openedSaved ? 2 : 1;
  // The strip has its own small surface. Its size is provisional, because the layout has not run
  // yet; FormShow and PaintBox2Paint set the real one. The lower limit of 1 avoids a surface of
  // zero width.
  overview = std::make_unique<TSigScreen>(std::max(PaintBox2->width(), 1), PaintBox2->height(),
                                          Key(Z8res::_MainKey) + Key(Z8res::_KeySigScreen));
  examDataChanged = false;
  Measure(measureMode);
}

// Measures with the archive window's routine. If that window does not exist, a temporary one is
// created and lives until the end of this call. The outcome arrives in measureResult, measureDone
// and complexes, on which the command states and the painting depend. The modes used here are 1
// for a fresh measurement, 2 for a stored entry and 3 after marks were moved.
void TAnalysECG12Form::Measure(int mode) {
  std::unique_ptr<TArchiveECG8Form> ownArchive;
  TArchiveECG8Form* archive = ArchiveECG8Form;
  if (!archive) {
    ownArchive = std::make_unique<TArchiveECG8Form>();
    archive = ownArchive.get();
  }
  archive->MeasureExamination(this, *exam, 0, surface, complexes.data(), mode, measureResult, measureDone);
}

// Runs from the destructor body, when the child widgets still exist, so the Labels action can be
// read for the stored setting. The setting is written however the window was left.
void TAnalysECG12Form::FormDestroy() {
  for (TLabels* l : displayMarks) delete l;
  displayMarks.clear();
  overview.reset();
  {
    TRegWriter writer(Key(Z8res::_MainKey) + "AnalysECG");
    writer.WriteBool(Key(Z8res::_KeyLabels), Labels->isChecked());
  }
  if (patientChanged) RelocateArchiveLists();
}

void TAnalysECG12Form::RelocateArchiveLists() {
  // The archive window's lists show the changed patient and this recording.
  TZ8DataModule* m = Z8DataModule;
  // Without an open archive connection there are no lists to bring up to date.
  if (!m || !m->Connected() || !entry) return;
  try {
    m->DataSetPatients.DisableControls();
    m->DataSetExams12.DisableControls();
    m->ReopenMainDataSets();
    m->ReopenAndLocate(m->DataSetPatients, Z8res::_arg_PATIENT_ID, FieldValue(std::int64_t{exam->patient.id}));
    // The recording is found by its creation date, the patient above by the id.
    m->ReopenAndLocate(m->DataSetExams12, "CREATION_DATE", FieldValue(entry->creationDate));
  } catch (const std::exception&) {
    // The lists are only a view: they are read again when the archive window opens.
  }
  // Stands after the catch block so that the lists are switched on again also when reading them
  // failed. Catching matters because this runs from the destructor, and an exception leaving a
  // destructor would end the program.
  m->DataSetPatients.EnableControls();
  m->DataSetExams12.EnableControls();
}

bool TAnalysECG12Form::event(QEvent* e) {
  // Every hint goes to the status bar.
  if (e->type() == QEvent::StatusTip) {
    // A QDialog does not route status tips to a status bar by itself as a QMainWindow does, so the
    // event is taken here and reported as handled.
    StatusBar1->showMessage(static_cast<QStatusTipEvent*>(e)->tip());
    return true;
  }
  return QDialog::event(e);
}

// Qt sends a show event again when a hidden window reappears. The shown_ flag keeps FormShow to
// the first one, since a second run would reset the scroll position and the signs. Activating the
// layout first gives the paint boxes their final sizes, which FormShow reads.
void TAnalysECG12Form::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  layout()->activate();
  FormShow();
}

// The first part of the title depends on the entry's kind of analysis, the second is the patient's
// name or a text for a missing one. ShowPatientExecute calls this again after a rename.
void TAnalysECG12Form::SetCaption() {
  const QString name = QString::fromStdString(exam->patient.name);
  setWindowTitle(ResStr(entry->analysisKind != 0 ? Z8res::_AnalysisECG8_12 : Z8res::_AnalysisECG7_12) +
                 (name.isEmpty() ? ResStr(Z8res::_IsNotDefined) : name));
}

// Brings the controls in line with the surface and the entry once the sizes are known. It runs
// after the measurement made in FormCreate, so measureResult and measureDone already hold.
void TAnalysECG12Form::FormShow() {
  if (!surface || !entry) return;
  overview->SetSize(std::max(PaintBox2->width(), 1), PaintBox2->height());
  SetCaption();
  areaTop = 0;
  areaLeft = 0;  // the curves start at the paint box's own left edge
  areaRight = areaLeft + PaintBox1->width();
  areaBottom = areaTop + PaintBox1->height();

  const int curves = static_cast<int>(surface->Curves.size());
  baselines.assign(static_cast<std::size_t>(curves), 0);
  for (int i = 0; i < curves; ++i) {
    const QString name = surface->GetCurveName(i);
    if (i < 12) {
      leadLabels[static_cast<std::size_t>(i)]->setText(name);
      RGLeadsButtons->button(i + 1)->setText(name);
    }
    // Baseline is the lead's zero line as a share of the area's height and is rounded to a pixel
    // row: 0.125 of 600 rows gives 75. LeadLabelEvent does the reverse when a label is dragged.
    baselines[static_cast<std::size_t>(i)] =
        static_cast<int>(areaBottom * surface->Curves[static_cast<std::size_t>(i)]->Baseline + 0.5f);
  }
  CBSpeed->setCurrentIndex(surface->SpeedIndex());
  surface->SelectSpeed(surface->SpeedIndex(), Fast, Slow);
  CBAmplitude->setCurrentIndex(surface->AmplitudeIndex());
  surface->SelectAmplitude(surface->AmplitudeIndex(), AmpUp, AmpDown);
  // A lead chosen when this recording's analysis was last left with OK stays
  // chosen (the road comes back here from the single-lead recording); a new
  // recording comes without one (-1) and starts on "Все".
  const int chosen = entry->GetSignal(0)->selectedLead;
  const bool leadChosen =
      (exam->state == StateRecordedNew || exam->state == StateArchivedPatient) && chosen >= 0 && chosen < 12;
  RGLeadsButtons->button(leadChosen ? chosen + 1 : 0)->setChecked(true);
  RGLeadsClick();
  Grid->setChecked(surface->Grid->Visible);
  ToLeft->setEnabled(false);
  surface->ScrollPos = areaLeft;

  // Looks for the lead with the largest peak-to-peak range, which the overview strip draws and
  // scales by. On equal ranges the earlier lead stays. If all the leads are empty or flat, lead 0
  // with range 0 remains.
  widestLead = 0;
  widestRange = 0;
  for (int i = 0; i < curves; ++i) {
    const auto& s = surface->Curves[static_cast<std::size_t>(i)]->SourceSignal.samples;
    if (s.empty()) continue;
    const auto [mn, mx] = std::minmax_element(s.begin(), s.end());
    const int range = *mx - *mn;
    if (range > widestRange) {
      widestRange = range;
      widestLead = i;
    }
  }

  // Goes before the check of openedSaved below, because it enables saving after a successful
  // measurement, which an unchanged stored entry should not offer.
  ApplyCommandStates();
  if (exam->state == StateStored) RGLeads->hide();
  else RGLeads->show();
  ShowLeadsExecute();
  if (openedSaved) SaveToArc->setEnabled(false);

  const int status = entry->GetSignal(0)->status;
  // Held while the boxes are filled from lead 0's status, so their handlers do not store the signs
  // halfway or start a measurement.
  signsLoading_ = true;
  CheckBox1->setChecked(status & StatusPacemaker);
  CheckBox2->setChecked(status & StatusAtrialFibrillation);
  CheckBox3->setChecked(status & StatusAtrialFlutter);
  signsLoading_ = false;
  // Marks can be corrected only after a successful measurement and without the pacemaker sign. The
  // button and the menu action get the same state; this narrows what ApplyCommandStates has set.
  SBCorrectLabels->setEnabled(measureResult == 1 && !CheckBox1->isChecked());
  CorrectLabels->setEnabled(SBCorrectLabels->isEnabled());
  if (MainECGForm8) MainECGForm8->CursorToButton(SBPrint);
  PaintBox2->Invalidate();
}

// A measureResult other than 1 means there is nothing to conclude, save or correct. After a result
// of 1 the conclusion also needs a nonzero measureDone.
void TAnalysECG12Form::ApplyCommandStates() {
  if (measureResult != 1) {
    ShowConclusion->setEnabled(false);
    SaveToArc->setEnabled(false);
    CorrectLabels->setEnabled(false);
  } else {
    ShowConclusion->setEnabled(measureDone != 0);
    SaveToArc->setEnabled(true);
    CorrectLabels->setEnabled(true);
  }
}

// Rebuilds the display points and display marks of each lead from its source signal and then sets
// what depends on them. It has to run after a change of speed or of the marks; a change of
// amplitude needs only a repaint, because the vertical scale is applied while drawing.
void TAnalysECG12Form::ShowLeadsExecute() {
  setProperty("helpContext", kAnalysEcg12HelpContext);
  surface->SetSize(PaintBox1->width(), PaintBox1->height());
  for (std::size_t i = 0; i < surface->Curves.size(); ++i) {
    TCurve* c = surface->Curves[i];
    const TLabels* marks = i < surface->Labels.size() ? surface->Labels[i] : nullptr;
    // The index of the last complex, or -1 for a lead without marks.
    const int n = marks ? static_cast<int>(marks->Complexes.size()) - 1 : -1;
    surface->PrepareCurve(c->SourceSignal, c->DisplaySignal, marks, n, displayMarks[i], stepRatio);
  }
  for (std::size_t i = 0; i < baselines.size() && i < 12; ++i) {
    QLabel* label = leadLabels[i];
    // Centres the label on its zero line: a label 16 pixels high on row 75 is placed at row 67.
    label->move(1, baselines[i] - label->height() / 2);
  }
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  // Needs the current speed, so it follows SelectSpeed, and the state of ToRight below needs the
  // fresh frameWidth. Scrolling right is possible while the framed part ends before the record
  // does.
  ComputeFrameWidth();
  ToRight->setEnabled(frameWidth * stepRatio + surface->ScrollPos + 0.5f < recordWidth);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  PaintBox1->Invalidate();
}

void TAnalysECG12Form::PaintBox1Paint() {
  if (!surface || surface->Curves.empty()) return;
  // Signal units per pixel row. With 40 pixels per cm and amplitude 10 this is 40000 / 1600 = 25,
  // so the calibration mark drawn below, 10 * 40 * 0.1 = 40 pixels high, stands for 40 * 25 = 1000
  // units.
  const float divisor = 40000.0f / (4.0f * surface->PixPerCM_Y * static_cast<float>(surface->CurrentAmplitude()));
  surface->Grid->CopyTo(surface->Picture);
  surface->KMV->Draw(surface->Picture, areaRight - 7, SBDown->y() + SBDown->height() - 1,
                     static_cast<int>(surface->CurrentAmplitude() * surface->PixPerCM_Y * 0.1f));
  const bool marks = Labels->isChecked() && measureResult == 1;
  // ScrollPos counts points at the fastest speed, while the curve holds points at the current one.
  // With a ratio of 4, position 400 starts drawing at point 100.
  const int start = static_cast<int>(surface->ScrollPos / stepRatio + 0.5f);
  for (std::size_t i = 0; i < surface->Curves.size() && i < baselines.size(); ++i) {
    TCurve* c = surface->Curves[i];
    // In the measured complexes this field is read as a level in signal units, not as a lead
    // number, and NotDefined counts as 0. Converted to pixels and added to the zero line, it puts
    // that level of the curve on the baseline: 100 units at 25 per pixel move the curve down by 4
    // rows.
    const int level = i < complexes.size() && complexes[i].selectedLead != NotDefined ? complexes[i].selectedLead : 0;
    const int offset = TMainECGForm8::RoundToInt(static_cast<float>(level) / divisor);
    c->XOffset = areaLeft;
    surface->DrawCurve(c, start, static_cast<int>(c->DisplaySignal.samples.size()), offset + baselines[i], 1.0f,
                       divisor, marks ? displayMarks[i] : nullptr, 1);
  }
  // The frame and the measuring line are drawn after this copy because they go on top of it; drawn
  // earlier they would be covered by the picture.
  surface->PaintTo(PaintBox1);
  DrawPrintAreaFrame();
  measuring->Paint();
}

// Sets frameWidth to the pixels at the current speed that one printed line can hold, or to the
// whole record if that is shorter. The page loses 10 and 6 mm. Ten seconds at 25 mm/s are 250 mm;
// a 189 mm page leaves 173 mm, about 692 pixels at 40 per cm. The orientation is read from the
// settings each time, so a change made in the preview takes effect at the next call.
void TAnalysECG12Form::ComputeFrameWidth() {
  const int orientation =
      TRegReader(Key(Z8res::_MainKey) + "PreviewForm").ReadInteger(Key(Z8res::_KeyPrintOrientation), 0);
  const double pageMM = PrintablePageWidthMM(orientation);
  const double recordMM =
      samplingRate > 0 ? static_cast<double>(sampleCount) / samplingRate * surface->CurrentSpeed() : 0;
  const double frameMM = std::min(recordMM, pageMM - 10 - 6);
  frameWidth = static_cast<int>(frameMM * 0.1 * surface->PixPerCM_X);
}

void TAnalysECG12Form::DrawPrintAreaFrame() {
  if (!surface) return;
  ComputeFrameWidth();
  QImage& canvas = PaintBox1->Canvas();
  if (canvas.isNull()) return;
  QPainter p(&canvas);
  p.setPen(QColorOf(kFrameColor));
  p.setBrush(Qt::NoBrush);
  // With a one-pixel pen drawRect puts the right and bottom lines one pixel beyond the QRect's own
  // corner. Subtracting 1 and 2 therefore places them on column frameWidth and on the last row of
  // the box.
  p.drawRect(QRect(QPoint(0, 0), QPoint(frameWidth - 1, PaintBox1->height() - 2)));
}

// The framed part of the record in strip pixels. With a ratio of 4, ScrollPos 400, frameWidth 600
// and stripStep 10, it begins at 100 / 10 = 10 and ends before 700 / 10 = 70, so it spans columns
// 10 to 69. It is empty until the first painting of the strip has set stripStep.
QRect TAnalysECG12Form::StripRect() const {
  if (stripStep <= 0) return {};
  const int left = static_cast<int>(surface->ScrollPos / stepRatio / stripStep + 0.5f);
  const int right = static_cast<int>((frameWidth + surface->ScrollPos / stepRatio) / stripStep + 0.5f);
  return QRect(QPoint(left, 0), QPoint(right - 1, PaintBox2->height() - 1));
}

void TAnalysECG12Form::PaintBox2Paint() {
  if (!surface || !overview || surface->Curves.empty()) return;
  overview->SetSize(std::max(PaintBox2->width(), 1), PaintBox2->height());
  overview->Clear(kDimmed);
  // Leaves 3 rows free at top and bottom: in a box 20 rows high a range of 1400 is spread over 14
  // rows, 100 units each. The lower limit of 1 keeps small signals from being enlarged and a flat
  // one from giving a zero divisor.
  const float vdiv = std::max(1.0f, static_cast<float>(widestRange) / static_cast<float>(PaintBox2->height() - 6));
  stripStep = PaintBox2->width() > 0 ? static_cast<float>(recordWidth) / static_cast<float>(PaintBox2->width()) : 1.0f;
  TCurve temp;
  temp.Color = 0x000000;
  temp.XOffset = 0;
  const auto& points = surface->Curves[static_cast<std::size_t>(widestLead)]->DisplaySignal.samples;
  // Works on a copy, because the mean is subtracted below and the main picture still needs the
  // original points.
  temp.DisplaySignal.samples = points;
  auto& t = temp.DisplaySignal.samples;
  // kEndOfPoints closes the filled part of the buffer at speeds that need fewer points. It must
  // stay out of the mean and the maximum.
  const auto end = std::find(t.begin(), t.end(), kEndOfPoints);
  const long long count = end - t.begin();
  if (count > 0) {
    // The sum over a long record can exceed an int, hence the wider type.
    long long sum = 0;
    for (auto it = t.begin(); it != end; ++it) sum += *it;
    const int mean = static_cast<int>(sum / count);
    int largest = std::numeric_limits<int>::min();
    for (auto it = t.begin(); it != end; ++it) {
      *it -= mean;
      largest = std::max(largest, *it);
    }
    // Puts the highest point of the curve 3 rows below the top edge.
    const int baseline = static_cast<int>(static_cast<float>(largest) / vdiv + 3.0f);
    overview->DrawCurve(&temp, areaLeft + 1, static_cast<int>(t.size()), baseline, stripStep, vdiv, nullptr, 0);
  }
  overview->PaintTo(PaintBox2);
  // Kept after painting because PaintBox2Event tests the mouse against it. stripStep has to be set
  // before this call.
  stripRect = StripRect();
  QPainter p(&PaintBox2->Canvas());
  QPen pen(QColorOf(0x000000));
  pen.setStyle(Qt::DotLine);
  p.setPen(pen);
  p.drawRect(stripRect);
}

// Moves one step towards the start. The last step may be shorter: from 130 it goes to 80, from 30
// to 0, where the action is disabled. The check of the action's state is needed because the wheel
// and the strip call this directly.
void TAnalysECG12Form::ToLeftExecute() {
  if (!ToLeft->isEnabled()) return;
  ToRight->setEnabled(true);
  if (scrollStep >= surface->ScrollPos) {
    surface->ScrollPos = areaLeft;
    ToLeft->setEnabled(false);
  } else {
    surface->ScrollPos -= scrollStep;
  }
  PaintBox1->Invalidate();
  PaintBox2->Invalidate();
}

// Moves one step towards the end, or to the exact position where the frame ends with the record.
// With recordWidth 8000, frameWidth 692 and ratio 4 the frame covers 2768 points, so from 5200 a
// full step would overshoot and the position becomes 5232.
void TAnalysECG12Form::ToRightExecute() {
  if (!ToRight->isEnabled()) return;
  ToLeft->setEnabled(true);
  if (frameWidth * stepRatio + surface->ScrollPos + scrollStep + 0.5f < recordWidth) {
    surface->ScrollPos += scrollStep;
  } else {
    surface->ScrollPos = static_cast<int>(recordWidth - frameWidth * stepRatio + 0.5f);
    ToRight->setEnabled(false);
  }
  PaintBox1->Invalidate();
  PaintBox2->Invalidate();
}

// Checks the position again after the frame may have changed its width. If less than one full step
// is left on the right, the frame moves to the end of the record and ToRight is disabled.
void TAnalysECG12Form::UpdateToRightEnabled() {
  if (recordWidth >= frameWidth * stepRatio + surface->ScrollPos + scrollStep + 0.5f) {
    ToRight->setEnabled(true);
  } else {
    surface->ScrollPos = static_cast<int>(recordWidth - frameWidth * stepRatio + 0.5f);
    ToRight->setEnabled(false);
  }
}

// At a slower speed the frame covers more of the record and may reach past its end. With
// recordWidth 8000, frameWidth 800 and ratio 4 the last position is 4800, so 6000 is drawn back to
// it. If the whole record fits, the position becomes 0 and ToLeft is disabled. A position that
// still fits is kept.
void TAnalysECG12Form::ClampScrollAfterSpeedChange() {
  ToRight->setEnabled(frameWidth * stepRatio + surface->ScrollPos + 0.5f < recordWidth);
  if (recordWidth - surface->ScrollPos < frameWidth * stepRatio + 0.5f) {
    const int r = static_cast<int>(recordWidth - frameWidth * stepRatio + 0.5f);
    if (r < 0) {
      surface->ScrollPos = areaLeft;
      ToLeft->setEnabled(false);
    } else {
      surface->ScrollPos = r;
      ToLeft->setEnabled(true);
    }
  }
  PaintBox2->Invalidate();
  PaintBox1->Invalidate();
}

// The new speed is selected before ShowLeadsExecute, which computes the points and the frame from
// it, and the scroll position is corrected last, from that new frame. SlowExecute keeps the same
// order.
void TAnalysECG12Form::FastExecute() {
  if (!Fast->isEnabled() || CBSpeed->currentIndex() >= CBSpeed->count() - 1) return;
  CBSpeed->setCurrentIndex(CBSpeed->currentIndex() + 1);
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  ShowLeadsExecute();
  ClampScrollAfterSpeedChange();
}

void TAnalysECG12Form::SlowExecute() {
  if (!Slow->isEnabled() || CBSpeed->currentIndex() <= 0) return;
  CBSpeed->setCurrentIndex(CBSpeed->currentIndex() - 1);
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  ShowLeadsExecute();
  ClampScrollAfterSpeedChange();
}

// Called by the speed list and by the print preview. It hands on the wanted index, the surface's
// present one and the two step commands, so that a jump can be made of the same single steps as
// the buttons.
void TAnalysECG12Form::CBSpeedChange(int index) {
  StepSpeedListTo(CBSpeed, index, surface->SpeedIndex(), [this] { FastExecute(); }, [this] { SlowExecute(); });
}

// A larger amplitude has a lower index here, the reverse of the speed list, where Fast goes to a
// higher one. A repaint is enough, as the display points do not depend on the amplitude.
void TAnalysECG12Form::AmpUpExecute() {
  if (!AmpUp->isEnabled() || CBAmplitude->currentIndex() <= 0) return;
  CBAmplitude->setCurrentIndex(CBAmplitude->currentIndex() - 1);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  PaintBox1->Invalidate();
}

void TAnalysECG12Form::AmpDownExecute() {
  if (!AmpDown->isEnabled() || CBAmplitude->currentIndex() >= CBAmplitude->count() - 1) return;
  CBAmplitude->setCurrentIndex(CBAmplitude->currentIndex() + 1);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  PaintBox1->Invalidate();
}

void TAnalysECG12Form::GridExecute() {
  surface->Grid->Visible = Grid->isChecked();
  // Redraws the grid's own picture, which PaintBox1Paint copies under the curves; without it the
  // old grid would still be shown.
  surface->Grid->Draw();
  PaintBox1->Invalidate();
}

void TAnalysECG12Form::LabelsExecute() {
  surface->LabelsVisible = Labels->isChecked();
  PaintBox1->Invalidate();
}

// Gives all curves the normal colour first, which is the whole work for id 0. For a chosen lead it
// then dims them all and restores just that one.
void TAnalysECG12Form::RGLeadsClick() {
  const int k = RGLeadsButtons->checkedId();
  surface->SetCurveColor(surface->ECGColor);
  if (k > 0) {
    for (TCurve* c : surface->Curves) c->Color = kDimmed;
    if (static_cast<std::size_t>(k - 1) < surface->Curves.size())
      surface->Curves[static_cast<std::size_t>(k - 1)]->Color = surface->ECGColor;
  }
  PaintBox1->Invalidate();
}

// For a new recording or one for an archived patient a lead has to be chosen before the window can
// be left, and FormShow selects it again when the analysis is reopened. In other states -1 is
// accepted and stored when no lead is chosen.
void TAnalysECG12Form::OKExecute() {
  const int lead = RGLeadsButtons->checkedId() - 1;
  if ((exam->state == StateRecordedNew || exam->state == StateArchivedPatient) && lead < 0) {
    ReviewMessageDlg(this, ResStr(Z8res::_SelectLead), mtInformation, 102300, mbOK);
    return;
  }
  // Unsaved work is offered for saving; a save that did not happen (no name,
  // the archive refused, the duplicate dialog cancelled) keeps the window open,
  // so that nothing is lost by leaving it.
  if (SaveToArc->isEnabled() && AskToSaveUnsavedChanges() && !SaveToArcExecute()) return;
  entry->GetSignal(0)->selectedLead = lead;
  QDialog::done(mrOk);
}

// Ends the dialog through done() and not through QDialog::reject(), because reject() below is
// overridden to call this method.
void TAnalysECG12Form::EscapeExecute() { QDialog::done(mrCancel); }

void TAnalysECG12Form::reject() { EscapeExecute(); }

void TAnalysECG12Form::ShowPatientExecute() {
  // A copy taken before the dialog opens, since the dialog gets the exam itself and the old name
  // is needed afterwards to decide on a new caption.
  const std::string name = exam->patient.name;
  SBPatient->setDown(true);
  bool changed = false;
  const int r = ShowPatDataForm(this, exam, false, changed);
  SBPatient->setDown(false);
  patientChanged = changed;
  if (r != mrOk) return;
  if (exam->patient.name != name) SetCaption();
  if (patientChanged) SaveToArc->setEnabled(true);
}

void TAnalysECG12Form::ShowInitDataExecute() {
  SBInitData->setDown(true);
  bool changed = false;
  const int r = ShowExamDataForm(this, exam, false, changed);
  SBInitData->setDown(false);
  examDataChanged = changed;
  if (r == mrOk && examDataChanged) SaveToArc->setEnabled(true);
}

void TAnalysECG12Form::ShowConclusionExecute() {
  SBConclusion->setDown(true);
  bool changed = false;
  RunConclusionForm(this, entry, changed);
  SBConclusion->setDown(false);
  if (changed) SaveToArc->setEnabled(true);
}

void TAnalysECG12Form::ServiceExecute() {
  SBService->setDown(true);
  // The dialog shows the surface's current speed, amplitude and colours.
  surface->SaveSettings();
  if (SetupDlg) {
    PlaceWithinScreen(SetupDlg, AvailableAreaOf(SetupDlg).center() - SetupDlg->rect().center(), SetupDlg->size());
    if (SetupDlg->ShowModal(this) == mrOk) {
      surface->LoadSettings();
      // These marks belong to the window and not to the surface, so loading the surface's settings
      // does not reach them.
      for (TLabels* marks : displayMarks) marks->Color = surface->LabelsColor;
    }
  }
  SBService->setDown(false);
  PaintBox1->Invalidate();
}

// Returns true only if the entry was added or modified in the archive; OKExecute relies on this to
// keep the window open otherwise. Success disables SaveToArc, which clears the sign of unsaved
// work.
bool TAnalysECG12Form::SaveToArcExecute() {
  setProperty("helpContext", 103400);
  const ArchiveSaveResult r = SaveToArchive(this, *exam, 0, patientChanged);
  if (r == ArchiveSaveResult::Modified) examDataChanged = false;
  if (r != ArchiveSaveResult::Added && r != ArchiveSaveResult::Modified) return false;
  SaveToArc->setEnabled(false);
  // The P-wave table shows this entry's stored P waves, after a first save too.
  // The examination is stored whatever that read meets: a lost server is
  // told as such, never as a save that failed (saved again from a window
  // that stays open, or recorded again, it would be stored twice).
  while (Z8DataModule) {
    try {
      ShowSavedEntry(*Z8DataModule, *exam, 0);
    } catch (const std::exception& e) {
      if (TellServerLost(e, FormStr(FormText::SavedServerLost))) {
        // If the connection is up again after the message, the read is repeated. If not, or after
        // another error, the loop ends and the save still counts as done.
        if (Z8DataModule->Connected()) continue;
      } else {
        const ErrorTexts texts = ErrorTextsOf(e);
        ReviewMessageDlg(this, texts.text, mtError, 0, mbOK, texts.detail);
      }
    }
    break;
  }
  return true;
}

namespace {

// The marks a correction moves: P onset, P end, QRS onset and T end.
constexpr RefPointKind kCorrectedKinds[] = {RP_PBeg, RP_PEnd, RP_QRSBeg, RP_TEnd};

// The averaged complex's mark of that kind, or null.
RefPoint* AveragedMark(std::vector<std::vector<RefPoint>>& complexes, RefPointKind kind) {
  // The averaged complex is the first in the list. The returned pointer goes into that vector, so
  // it holds only as long as the vector is not resized.
  if (complexes.empty()) return nullptr;
  for (RefPoint& r : complexes.front())
    if (r.kind == kind) return &r;
  return nullptr;
}

}  // namespace

// Lends the shared surface to the correction window and then puts this window's state back.
// Colours, speed and amplitude are restored from this window's own controls.
void TAnalysECG12Form::CorrectLabelsExecute() {
  SBCorrectLabels->setDown(true);
  // The correction shows the complexes at its own speed and amplitude, those
  // the user left it with last time.
  surface->SetSpeedIndex(complexesSpeedIndex);
  surface->SetAmplitudeIndex(complexesAmplitudeIndex);
  const int result = RunCorrectLabels8Form(this, complexes.data(), surface);
  SBCorrectLabels->setDown(false);
  RGLeadsClick();
  // Has to be read before the next line sets the surface back to this window's speed; the
  // amplitude below follows the same order.
  complexesSpeedIndex = surface->SpeedIndex();
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  complexesAmplitudeIndex = surface->AmplitudeIndex();
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  // The grid may have been switched in the other window. setChecked brings the action in line
  // without running GridExecute.
  Grid->setChecked(surface->Grid->Visible);
  ShowLeadsExecute();
  PaintBox1->Invalidate();
  PaintBox2->Invalidate();
  TakeCorrectedMarks(result);
}

// Settles the surface's marks against the entry's. After a cancel the entry's marks overwrite the
// shown ones; after OK with at least one changed position the shown marks go into the entry, the
// QT dispersion is computed and the entry is measured again.
void TAnalysECG12Form::TakeCorrectedMarks(int modalResult) {
  const std::size_t leads = std::min(surface->Curves.size(), surface->Labels.size());
  // Pairs of (surface mark, entry mark) of every lead and corrected kind.
  std::vector<std::pair<RefPoint*, RefPoint*>> marks;
  for (std::size_t i = 0; i < leads; ++i) {
    if (!surface->Labels[i]) continue;
    auto& entryMarks = entry->GetQRSData(static_cast<int>(i))->complexes;
    for (RefPointKind kind : kCorrectedKinds) {
      RefPoint* shown = AveragedMark(surface->Labels[i]->Complexes, kind);
      RefPoint* stored = AveragedMark(entryMarks, kind);
      // A mark missing on either side is left out, so nothing is created by a correction.
      if (shown && stored) marks.emplace_back(shown, stored);
    }
  }
  if (modalResult != mrOk) {
    for (auto& [shown, stored] : marks) *shown = *stored;
    return;
  }
  const bool moved = std::any_of(marks.begin(), marks.end(),
                                 [](const auto& m) { return m.first->position != m.second->position; });
  if (!moved) return;
  for (auto& [shown, stored] : marks) *stored = *shown;
  // Computed from the entry's marks, so it has to follow the copying above; it comes before the
  // measurement, which is given the same exam.
  entry->data7.DQT_T = CalcQTDispersion();
  Measure(3);
  SaveToArc->setEnabled(true);
}

// The difference between the longest and the shortest QT interval over the leads, in the units of
// the mark positions. Intervals of 380 and 350 give 30, and a single usable lead gives 0. If no
// lead has both marks, the result is NotDefined.
int TAnalysECG12Form::CalcQTDispersion() {
  auto position = [](const std::vector<RefPoint>& marks, RefPointKind kind) {
    for (const RefPoint& r : marks)
      if (r.kind == kind) return r.position;
    return static_cast<int>(NotDefined);
  };
  int longest = 0;
  // Starting at NotDefined works with std::min only because that value is larger than the
  // intervals it is compared with.
  int shortest = NotDefined;
  for (int i = 0; i < static_cast<int>(surface->Curves.size()); ++i) {
    const QRSData* marks = entry->GetQRSData(i);
    if (marks->complexes.empty()) continue;
    const int q = position(marks->complexes.front(), RP_QRSBeg);
    const int t = position(marks->complexes.front(), RP_TEnd);
    // A position of 0 counts as a mark that was not placed, just like NotDefined, and drops the
    // lead from the comparison.
    if (q == 0 || q == NotDefined || t == 0 || t == NotDefined) continue;
    const int qt = t - q;
    longest = std::max(longest, qt);
    shortest = std::min(shortest, qt);
  }
  return longest != 0 && shortest != 0 ? longest - shortest : static_cast<int>(NotDefined);
}

// Sets or clears the three sign bits in lead 0's status word and writes the result to all leads.
// The other bits of lead 0 are kept and also replace those of the other leads.
void TAnalysECG12Form::StoreSigns() {
  int word = entry->GetSignal(0)->status;
  auto set = [&word](bool on, int bit) { word = on ? (word | bit) : (word & ~bit); };
  set(CheckBox1->isChecked(), StatusPacemaker);
  set(CheckBox2->isChecked(), StatusAtrialFibrillation);
  set(CheckBox3->isChecked(), StatusAtrialFlutter);
  for (int i = 0; i < static_cast<int>(surface->Curves.size()); ++i) entry->GetSignal(i)->status = word;
}

// The pacemaker sign is the one that calls for a new measurement. StoreSigns goes first so that
// the measurement finds the new status, and the display is rebuilt afterwards because the marks
// may have changed.
void TAnalysECG12Form::CheckBox1Click() {
  StoreSigns();
  Measure(1);
  ShowLeadsExecute();
  SaveToArc->setEnabled(true);
  SBCorrectLabels->setEnabled(measureResult == 1 && !CheckBox1->isChecked());
  CorrectLabels->setEnabled(SBCorrectLabels->isEnabled());
}

void TAnalysECG12Form::CheckBox2Click(bool on) { AtrialSignClick(CheckBox3, on); }

void TAnalysECG12Form::CheckBox3Click(bool on) { AtrialSignClick(CheckBox2, on); }

void TAnalysECG12Form::AtrialSignClick(QCheckBox* other, bool on) {
  // Fibrillation and flutter exclude each other; neither measures again.
  if (on) {
    // Clearing the other box emits toggled as well. The flag suppresses that handler, so
    // StoreSigns runs once, when both boxes have their final state.
    signsLoading_ = true;
    other->setChecked(false);
    signsLoading_ = false;
  }
  StoreSigns();
  SaveToArc->setEnabled(true);
}

// Sends the events of the record, the strip and the lead labels to their own handlers. A label is
// recognised by its parent, the label column.
bool TAnalysECG12Form::eventFilter(QObject* watched, QEvent* e) {
  if (watched == PaintBox1) return recordMouse->Event(e);
  if (watched == PaintBox2) return PaintBox2Event(e);
  if (auto* label = qobject_cast<QLabel*>(watched); label && label->parentWidget() == Panel1)
    return LeadLabelEvent(label, e);
  return QDialog::eventFilter(watched, e);
}

// Lets the user drag the frame along the strip. The drag is carried out as a number of ordinary
// scroll steps, so the limits at both ends are those of ToLeftExecute and ToRightExecute.
bool TAnalysECG12Form::PaintBox2Event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      const int x = static_cast<int>(m->position().x());
      // The extra pixel covers the right line of the rectangle, which drawRect puts just outside
      // the QRect.
      if (m->button() == Qt::LeftButton && x >= stripRect.left() && x <= stripRect.right() + 1) {
        mouseMode = 1;
        lastPoint = m->position();
      } else {
        mouseMode = 0;
      }
      return true;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      const float x = static_cast<float>(m->position().x());
      PaintBox2->setCursor(x >= stripRect.left() && x <= stripRect.right() + 1 ? Qt::PointingHandCursor
                                                                               : Qt::ArrowCursor);
      if (mouseMode != 1 || stripStep <= 0) return true;
      // Strip pixels that the mouse has to cover for one scroll step: 50 points at a stripStep of
      // 10 are 5 pixels. Shorter movements wait until they add up, because lastPoint stays where
      // it was.
      const float k = scrollStep / stripStep;
      if (x >= lastPoint.x() + k && ToRight->isEnabled()) {
        // Whole steps only: 17 pixels at stripStep 10 are 170 points, which makes 3 steps of 50.
        const int n = static_cast<int>((x - lastPoint.x()) * stripStep / scrollStep);
        for (int i = 0; i < n && ToRight->isEnabled(); ++i) {
          ToRightExecute();
          // The anchor follows by as much as the rectangle moves on the strip in one step, 5
          // pixels at ratio 1 or 1.25 at ratio 4. What is left of the distance counts for the next
          // mouse event.
          lastPoint.rx() += k / stepRatio;
        }
      } else if (x <= lastPoint.x() - k && ToLeft->isEnabled()) {
        const int n = static_cast<int>((lastPoint.x() - x) * stripStep / scrollStep);
        for (int i = 0; i < n && ToLeft->isEnabled(); ++i) {
          ToLeftExecute();
          lastPoint.rx() -= k / stepRatio;
        }
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      mouseMode = 0;
      return true;
    default:
      return false;
  }
}

// While a label is dragged, its lead's zero line follows. The callback gets the lead counted from
// 1 and the new pixel row; the row is used for painting at once and also stored as a share of the
// height, so row 150 of 600 becomes 0.25.
bool TAnalysECG12Form::LeadLabelEvent(QLabel* label, QEvent* e) {
  return leadDrag.Event(label, e, Panel1, [this](int t, int row) {
    if (t < 1 || t > static_cast<int>(baselines.size())) return;
    baselines[static_cast<std::size_t>(t - 1)] = row;
    PaintBox1->Invalidate();
    // The print pages and the next screens keep the new position.
    surface->Curves[static_cast<std::size_t>(t - 1)]->Baseline =
        areaBottom > 0 ? static_cast<float>(row) / static_cast<float>(areaBottom) : 0.0f;
  });
}

void TAnalysECG12Form::mousePressEvent(QMouseEvent* event) {
  if (measuring->Hide()) StatusBar1->clearMessage();
  QDialog::mousePressEvent(event);
}

void TAnalysECG12Form::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc belong to the window's actions, not to the dialog's defaults.
  if (event->key() == Qt::Key_Escape) {
    Escape->trigger();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Turning the wheel towards the user scrolls back and away from the user scrolls on, one step per
// event however large its delta is.
void TAnalysECG12Form::wheelEvent(QWheelEvent* event) {
  if (event->angleDelta().y() < 0) ToLeftExecute();
  else if (event->angleDelta().y() > 0) ToRightExecute();
}

// Returns mrOk after OK and mrCancel after Escape or a close by the window manager. The form is
// destroyed before the caller gets the result, so by then the label setting is written and the
// archive lists are refreshed if the patient was changed.
int RunAnalysECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface) {
  TAnalysECG12Form form(owner, exam, surface);
  return form.exec();
}
