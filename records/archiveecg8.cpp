#include "records/archiveecg8.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/longtaskform.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwaitingline.h"
#include "app/restext.h"
#include "app/windowplacement.h"
#include "model/datetime.h"
#include "platform/regreader.h"
#include "records/archivegrids.h"
#include "records/archivescopes.h"
#include "resources/formtextids_archivewindow.h"
#include "resources/z8res.h"
#include "review/measureworker.h"

TArchiveECG8Form* ArchiveECG8Form = nullptr;

namespace {

namespace AW = FormText::ArchiveWindow;

constexpr int kWindowHelp = 104000;

// News of the follower put off while the user is busy is tried again this often.
constexpr int kPutOffMs = 250;

// Design numbers of the four examination grids, used by the column hints.
enum ExamGridNo { Grid8_12 = 0, Grid7_12 = 1, Grid8_1 = 2, Grid7_1 = 3 };

const char kPatientIdField[] = "PATIENT_ID";

QString T(int id) { return FormStr(id); }

Qt::Alignment Centred() { return Qt::AlignCenter; }

// The conclusion columns show "..."; the whole text is the cell's hint.
QString Ellipsis(const FieldValue& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s && !s->empty() ? QStringLiteral("...") : QString();
}

GridColumn Col(const char* field, int title, int width, bool conclusion = false) {
  return GridColumn(field, T(title), width, Centred(), conclusion ? Ellipsis : std::function<QString(const FieldValue&)>());
}

GridColumn ResCol(const char* field, int resId, int width, Qt::Alignment alignment) {
  return GridColumn(field, ResStr(resId), width, alignment);
}

// Conclusion text without the heading marks (character 7).
QString ConclusionHint(const BrowseDataSet& set, int row, const char* field) {
  const FieldValue& v = set.Value(row, set.FieldIndex(field));
  const auto* s = std::get_if<std::string>(&v);
  if (!s) return {};
  QString text = QString::fromStdString(*s);
  text.remove(QChar(7));
  return text;
}

void EnableAction(QAction* a, bool on, bool busy) { a->setEnabled(on && !busy); }

QToolButton* MakeButton(QToolBar* bar, const QString& text, const char* name, int helpContext) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(text);
  b->setCheckable(true);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setProperty("helpContext", helpContext);
  b->setMinimumWidth(90);
  bar->addWidget(b);
  return b;
}

}  // namespace

// ---- Construction ---------------------------------------------------------------

TArchiveECG8Form::TArchiveECG8Form(QWidget* owner, TZ8DataModule* module)
    : QDialog(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      module_(module) {
  setObjectName(QStringLiteral("ArchiveECG8Form"));
  setProperty("helpContext", kWindowHelp);
  BuildActions();
  BuildComponents();
  HeldAsAClose(Exit);
  HeldAsAClose(SBExit);
  followRetry_ = new QTimer(this);
  followRetry_->setSingleShot(true);
  followRetry_->setInterval(kPutOffMs);
  connect(followRetry_, &QTimer::timeout, this, [this] { ApplyFollowing(); });
  // Hints of the window's items go to status panel 0.
  installEventFilter(this);
  if (module_) FormCreate();
  hide();
  // While it is shown and follows its server, the window connects again by
  // itself and closes the lost server's question over it then: the question
  // says so.
  SetLostQuestionCloser(this, [this] { return isVisible() && Following(); });
}

TArchiveECG8Form::~TArchiveECG8Form() {
  SetLostQuestionCloser(this, nullptr);
  StopFollowing();
  DetachGrids();
  if (ArchiveECG8Form == this) ArchiveECG8Form = nullptr;
}

QString TArchiveECG8Form::RegistryKey() {
  return QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ArchiveECG8Form");
}

void TArchiveECG8Form::BuildActions() {
  struct Def {
    QAction** action;
    const char* name;
    int caption;
    QKeySequence key;
    int help;
    int hint;
    void (TArchiveECG8Form::*handler)();
  };
  const Def defs[] = {
      {&Exit, "Exit", AW::ActExit, QKeySequence(Qt::Key_Escape), 104000, AW::ActExitHint, &TArchiveECG8Form::ExitExecute},
      {&ExaminPatient, "ExaminPatient", AW::ActExamin, QKeySequence(Qt::Key_Insert), 104100, AW::ActExaminHint,
       &TArchiveECG8Form::ExaminPatientExecute},
      {&DeletePatient, "DeletePatient", AW::ActDeletePat, QKeySequence(Qt::CTRL | Qt::Key_Delete), 104200,
       AW::ActDeletePatHint, &TArchiveECG8Form::DeletePatientExecute},
      {&EditPatient, "EditPatient", AW::ActEditPat, QKeySequence(Qt::Key_F2), 104300, AW::ActEditPatHint,
       &TArchiveECG8Form::EditPatientExecute},
      {&FilterArc, "FilterArc", AW::ActFilter, QKeySequence(), 104400, AW::ActFilterHint,
       &TArchiveECG8Form::FilterArcExecute},
      {&MarkAllPts, "MarkAllPts", AW::ActMarkAllPts, QKeySequence(Qt::CTRL | Qt::Key_A), 104000,
       AW::ActMarkAllPtsHint, &TArchiveECG8Form::MarkAllPtsExecute},
      {&Export, "Export", AW::ActExport, QKeySequence(), 104500, AW::ActExportHint, &TArchiveECG8Form::ExportExecute},
      {&Import, "Import", AW::ActImport, QKeySequence(), 104600, AW::ActImportHint, &TArchiveECG8Form::ImportExecute},
      {&ReCalcPts, "ReCalcPts", AW::ActReCalcPts, QKeySequence(Qt::CTRL | Qt::Key_R), 104700, AW::ActReCalcPtsHint,
       &TArchiveECG8Form::ReCalcPtsExecute},
      {&PrintPatients, "PrintPatients", AW::ActPrint, QKeySequence(Qt::CTRL | Qt::Key_P), 104000, AW::ActPrintHint,
       &TArchiveECG8Form::PrintPatientsExecute},
      {&Find, "Find", AW::ActFind, QKeySequence(Qt::CTRL | Qt::Key_F), 104000, AW::ActFindHint,
       &TArchiveECG8Form::FindExecute},
      {&AnalysExam, "AnalysExam", AW::ActAnalys, QKeySequence(Qt::Key_Return), 104800, AW::ActAnalysHint,
       &TArchiveECG8Form::AnalysExamExecute},
      {&DeleteExam, "DeleteExam", AW::ActDeleteExam, QKeySequence(Qt::ALT | Qt::Key_Delete), 104900,
       AW::ActDeleteExamHint, &TArchiveECG8Form::DeleteExamExecute},
      {&MarkAllExams, "MarkAllExams", AW::ActMarkAllExams, QKeySequence(Qt::ALT | Qt::Key_A), 104000,
       AW::ActMarkAllExamsHint, &TArchiveECG8Form::MarkAllExamsExecute},
      {&ReCalcExams, "ReCalcExams", AW::ActReCalcExams, QKeySequence(Qt::ALT | Qt::Key_R), 105200,
       AW::ActReCalcExamsHint, &TArchiveECG8Form::ReCalcExamsExecute},
      {&Prognosis, "Prognosis", AW::ActPrognosis, QKeySequence(), 0, AW::ActPrognosisHint,
       &TArchiveECG8Form::PrognosisExecute},
      {&AddRecord, "AddRecord", AW::ActAddRecordMenu, QKeySequence(Qt::ALT | Qt::Key_Insert), 0, AW::ActAddRecordHint,
       &TArchiveECG8Form::AddRecordExecute},
  };
  for (const Def& d : defs) {
    auto* a = new QAction(T(d.caption), this);
    a->setObjectName(QString::fromLatin1(d.name));
    if (!d.key.isEmpty()) a->setShortcut(d.key);
    a->setShortcutContext(Qt::WindowShortcut);
    a->setStatusTip(T(d.hint));
    a->setProperty("helpContext", d.help);
    connect(a, &QAction::triggered, this, d.handler);
    addAction(a);
    *d.action = a;
    commands_.push_back(a);
  }
  // The Enter of the patients list's search edit belongs to the edit.
  AnalysExam->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});

  MSetup = new QAction(T(AW::MenuSetup), this);
  connect(MSetup, &QAction::triggered, this, &TArchiveECG8Form::MSetupClick);
  MHint = new QAction(T(AW::MenuHint), this);
  MHint->setShortcut(QKeySequence(Qt::Key_F1));
  connect(MHint, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpTopic(QStringLiteral("IDH_ArchiveExamination"));
  });
  addAction(MHint);
  MContent = new QAction(T(AW::MenuContents), this);
  connect(MContent, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpContents();
  });
}

void TArchiveECG8Form::BuildComponents() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Menu.
  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName("MainMenu");
  QMenu* control = MainMenu->addMenu(T(AW::MenuControl));
  control->addAction(Exit);
  QMenu* patients = MainMenu->addMenu(T(AW::MenuPatients));
  for (QAction* a : {ExaminPatient, DeletePatient, EditPatient, FilterArc, MarkAllPts, Export, Import, ReCalcPts,
                     PrintPatients, Find})
    patients->addAction(a);
  QMenu* exams = MainMenu->addMenu(T(AW::MenuExams));
  for (QAction* a : {AnalysExam, DeleteExam, AddRecord, MarkAllExams, ReCalcExams, Prognosis}) exams->addAction(a);
  QMenu* service = MainMenu->addMenu(T(AW::MenuService));
  service->addAction(MSetup);
  QMenu* help = MainMenu->addMenu(T(AW::MenuHelp));
  help->addAction(MHint);
  help->addAction(MContent);
  root->setMenuBar(MainMenu);

  // Upper half: the patients.
  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setChildrenCollapsible(false);
  root->addWidget(Splitter1, 1);

  Panel1 = new QFrame(Splitter1);
  Panel1->setObjectName("Panel1");
  auto* p1 = new QVBoxLayout(Panel1);
  p1->setContentsMargins(2, 2, 2, 2);
  p1->setSpacing(2);
  StaticText1 = new QLabel(Panel1);
  StaticText1->setObjectName("StaticText1");
  StaticText1->setAlignment(Qt::AlignCenter);
  QFont bold = StaticText1->font();
  bold.setBold(true);
  StaticText1->setFont(bold);
  p1->addWidget(StaticText1);
  SpeedBar1 = new QToolBar(Panel1);
  SpeedBar1->setObjectName("SpeedBar1");
  SBExamin = MakeButton(SpeedBar1, T(AW::BtnExamin), "SBExamin", 104100);
  SBDeletePat = MakeButton(SpeedBar1, T(AW::BtnDeletePat), "SBDeletePat", 104200);
  SBEditPat = MakeButton(SpeedBar1, T(AW::BtnEditPat), "SBEditPat", 104300);
  SBFilter = MakeButton(SpeedBar1, T(AW::BtnFilter), "SBFilter", 104400);
  SBPrintPts = MakeButton(SpeedBar1, T(AW::BtnPrintPts), "SBPrintPts", 0);
  LabelSearch = new QLabel(T(AW::LabelSearch), SpeedBar1);
  LabelSearch->setObjectName("LabelSearch");
  SpeedBar1->addWidget(LabelSearch);
  EditSearch = new QLineEdit(SpeedBar1);
  EditSearch->setObjectName("EditSearch");
  EditSearch->setStatusTip(T(AW::SearchHint));
  EditSearch->setToolTip(T(AW::SearchHint));
  EditSearch->setMinimumWidth(180);
  SpeedBar1->addWidget(EditSearch);
  auto* spacer = new QWidget(SpeedBar1);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  SpeedBar1->addWidget(spacer);
  SBExit = MakeButton(SpeedBar1, T(AW::BtnExit), "SBExit", 104000);
  SBExit->setCheckable(false);
  p1->addWidget(SpeedBar1);

  DBGridPts = new ArchiveGrid({ResCol("PRIVATE_CODE", Z8res::_Header_2, 110, Qt::AlignLeft | Qt::AlignVCenter),
                               GridColumn("NAME", T(AW::ColName), 300),
                               ResCol("BIRTHDATE", Z8res::_Header_4, 110, Qt::AlignCenter),
                               ResCol("GENDER", Z8res::_Header_5, 50, Qt::AlignCenter),
                               ResCol("ADDRESS", Z8res::_Header_8, 380, Qt::AlignLeft | Qt::AlignVCenter),
                               GridColumn("RECORDS_AMOUNT", T(AW::ColRecords), 130, Qt::AlignCenter)},
                              kPatientIdField, Panel1);
  DBGridPts->setObjectName("DBGridPts");
  DBGridPts->SetSortableColumns({0, 1, 2});
  DBGridPts->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (QAction* a : {ExaminPatient, DeletePatient, EditPatient, FilterArc, MarkAllPts, Export, Import, ReCalcPts,
                     PrintPatients, Find})
    DBGridPts->addAction(a);
  DBGridPts->installEventFilter(this);
  p1->addWidget(DBGridPts, 1);
  PatientsFooter = new QLabel(Panel1);
  PatientsFooter->setObjectName("PatientsFooter");
  PatientsFooter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  p1->addWidget(PatientsFooter);

  PanelArchiveOps = new QFrame(Panel1);
  PanelArchiveOps->setObjectName("PanelArchiveOps");
  PanelArchiveOps->setFrameShape(QFrame::Box);
  PanelArchiveOps->setAutoFillBackground(true);
  auto* ops = new QVBoxLayout(PanelArchiveOps);
  LabelOperation = new QLabel(PanelArchiveOps);
  LabelOperation->setObjectName("LabelOperation");
  LabelOperation->setAlignment(Qt::AlignCenter);
  ops->addWidget(LabelOperation);
  Animate = new QProgressBar(PanelArchiveOps);
  Animate->setObjectName("Animate");
  Animate->setRange(0, 0);
  Animate->setTextVisible(false);
  ops->addWidget(Animate);
  PanelArchiveOps->resize(320, 80);
  PanelArchiveOps->hide();

  // Lower half: the examinations.
  Panel2 = new QFrame(Splitter1);
  Panel2->setObjectName("Panel2");
  auto* p2 = new QVBoxLayout(Panel2);
  p2->setContentsMargins(2, 2, 2, 2);
  p2->setSpacing(2);
  StaticText2 = new QLabel(Panel2);
  StaticText2->setObjectName("StaticText2");
  StaticText2->setAlignment(Qt::AlignCenter);
  StaticText2->setFont(bold);
  p2->addWidget(StaticText2);
  SpeedBar2 = new QToolBar(Panel2);
  SpeedBar2->setObjectName("SpeedBar2");
  SBAnalysExam = MakeButton(SpeedBar2, T(AW::BtnAnalysExam), "SBAnalysExam", 104800);
  SBDeleteExam = MakeButton(SpeedBar2, T(AW::BtnDeleteExam), "SBDeleteExam", 104900);
  SBAddRecord = MakeButton(SpeedBar2, T(AW::BtnAddRecord), "SBAddRecord", 104900);
  SBPrognosis = MakeButton(SpeedBar2, T(AW::BtnPrognosis), "SBPrognosis", 104900);
  p2->addWidget(SpeedBar2);

  // Buttons run their actions; a disabled action disables its button.
  const std::pair<QToolButton*, QAction*> bound[] = {
      {SBExamin, ExaminPatient}, {SBDeletePat, DeletePatient}, {SBEditPat, EditPatient},
      {SBFilter, FilterArc},     {SBPrintPts, PrintPatients},  {SBExit, Exit},
      {SBAnalysExam, AnalysExam}, {SBDeleteExam, DeleteExam}, {SBAddRecord, AddRecord},
      {SBPrognosis, Prognosis}};
  for (const auto& [button, action] : bound) {
    button->setStatusTip(action->statusTip());
    button->setEnabled(action->isEnabled());
    connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    if (button == SBFilter)
      connect(button, &QToolButton::clicked, this, [this] { FilterArcExecute(); });
    else
      connect(button, &QToolButton::clicked, action, &QAction::trigger);
  }

  PageControlExams = new QTabWidget(Panel2);
  PageControlExams->setObjectName("PageControlExams");
  // The active tab's caption is bold.
  const QString boldTabs = QStringLiteral("QTabBar::tab:selected { font-weight: bold; }");
  PageControlExams->setStyleSheet(boldTabs);
  TabSheetECG12 = new QWidget;
  TabSheetECG12->setObjectName("TabSheetECG12");
  TabSheetECG1 = new QWidget;
  TabSheetECG1->setObjectName("TabSheetECG1");
  PageControlExams->addTab(TabSheetECG12, T(AW::TabECG12));
  PageControlExams->addTab(TabSheetECG1, T(AW::TabECG1));

  auto makePages = [&](QWidget* sheet, QTabWidget*& pages, QWidget*& atrial, QWidget*& ventricular,
                       const char* name, const char* atrialName, const char* ventricularName) {
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(0, 0, 0, 0);
    pages = new QTabWidget(sheet);
    pages->setObjectName(QString::fromLatin1(name));
    atrial = new QWidget;
    atrial->setObjectName(QString::fromLatin1(atrialName));
    ventricular = new QWidget;
    ventricular->setObjectName(QString::fromLatin1(ventricularName));
    pages->addTab(atrial, T(AW::TabAtrial));
    pages->addTab(ventricular, T(AW::TabVentricular));
    l->addWidget(pages);
  };
  makePages(TabSheetECG12, PageControlECG12, TabSheetECG12_8, TabSheetECG12_7, "PageControlECG12", "TabSheetECG12_8",
            "TabSheetECG12_7");
  makePages(TabSheetECG1, PageControlECG1, TabSheetECG1_8, TabSheetECG1_7, "PageControlECG1", "TabSheetECG1_8",
            "TabSheetECG1_7");

  const char* entryKey = "EXAMINATION_ENTRY_ID";
  DBGridExams8_12 = new ArchiveGrid(
      {Col("EXAM_DATE", AW::ColDate, 90), Col("EXAM_TIME", AW::ColTime, 70), Col("AP_STRING", AW::ColAP, 80),
       Col("HR8_STRING", AW::ColHR, 70), Col("P_AMP_2_STRING", AW::ColPAmp2, 100), Col("IAB_STRING", AW::ColIAB, 170),
       Col("P_DISP_STRING", AW::ColPDisp, 90), Col("P_TFV_V1_STRING", AW::ColPTfV1, 130),
       Col("P_ALPHA_STRING", AW::ColPAlpha, 170), Col("PR_T_STRING", AW::ColPR, 100),
       Col("MVP_SCORE_STRING", AW::ColMVP, 140), Col("CONCLUSION8", AW::ColConclusion, 90, true)},
      entryKey, TabSheetECG12_8);
  DBGridExams7_12 = new ArchiveGrid(
      {Col("EXAM_DATE", AW::ColDate, 90), Col("EXAM_TIME", AW::ColTime, 70), Col("LEAD_STRING", AW::ColLeads, 90),
       Col("AP_STRING", AW::ColAP, 80), Col("HR7_STRING", AW::ColHR, 70), Col("QT_T_STRING", AW::ColQT, 70),
       Col("DQT_T_STRING", AW::ColDQT, 90), Col("DQRS_T_STRING", AW::ColDQRS, 90), Col("DJT_T_STRING", AW::ColDJT, 90),
       Col("DTPTE_T_STRING", AW::ColDTpTe, 100), Col("FQRS_STRING", AW::ColFQRS, 100),
       Col("ALPHAQRS_T_STRING", AW::ColAlphaQRST, 90), Col("CONCLUSION7", AW::ColConclusion, 90, true)},
      entryKey, TabSheetECG12_7);
  DBGridExams8_1 = new ArchiveGrid(
      {Col("EXAM_DATE", AW::ColDate, 90), Col("EXAM_TIME", AW::ColTime, 70), Col("ECG_NAME", AW::ColLead, 90),
       Col("REC_DUR", AW::ColRecDur, 110), Col("HR8_STRING", AW::ColHR, 70), Col("VAR_PR_STRING", AW::ColVarPR, 150),
       Col("POINCARE_STRING", AW::ColPoincare, 100), Col("CONCLUSION8", AW::ColConclusion, 90, true)},
      entryKey, TabSheetECG1_8);
  DBGridExams7_1 = new ArchiveGrid(
      {Col("EXAM_DATE", AW::ColDate, 90), Col("EXAM_TIME", AW::ColTime, 70), Col("ECG_NAME", AW::ColLead, 90),
       Col("REC_DUR", AW::ColRecDur, 110), Col("HR7_STRING", AW::ColHR, 70),
       Col("VAR_T_AMP_STRING", AW::ColVarTAmp, 150), Col("T_ONSET_STRING", AW::ColTO, 70),
       Col("T_SLOPE_STRING", AW::ColTS, 80), Col("DC_STRING", AW::ColDC, 100), Col("AC_STRING", AW::ColAC, 100),
       Col("CONCLUSION7", AW::ColConclusion, 90, true)},
      entryKey, TabSheetECG1_7);
  const std::pair<ArchiveGrid*, const char*> examGrids[] = {{DBGridExams8_12, "DBGridExams8_12"},
                                                            {DBGridExams7_12, "DBGridExams7_12"},
                                                            {DBGridExams8_1, "DBGridExams8_1"},
                                                            {DBGridExams7_1, "DBGridExams7_1"}};
  int gridNo = 0;
  for (const auto& [grid, name] : examGrids) {
    grid->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(grid->parentWidget());
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(grid);
    // Titles span several lines: a column is as wide as its design width or its longest word.
    QHeaderView* header = grid->horizontalHeader();
    header->setDefaultAlignment(Qt::Alignment::fromInt(Qt::AlignCenter | Qt::TextWordWrap));
    const QFontMetrics fm(header->font());
    int lines = 1;
    for (int c = 0; c < grid->Model()->columnCount(); ++c) {
      const GridColumn& column = grid->Model()->Columns()[std::size_t(c)];
      int longestWord = 0;
      for (const QString& word : column.title.split(' ', Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, fm.horizontalAdvance(word));
      const int width = std::max(column.width, longestWord + 16);
      grid->setColumnWidth(c, width);
      lines = std::max(lines, (fm.horizontalAdvance(column.title) + width - 17) / (width - 16));
    }
    header->setFixedHeight(fm.lineSpacing() * std::min(lines + 1, 5) + 8);
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (QAction* a : {AnalysExam, DeleteExam, MarkAllExams, ReCalcExams}) grid->addAction(a);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this] { AnalysExamExecute(); });
    connect(grid, &ArchiveGrid::marksChanged, this, [this] { UpdateMarksStatus(); });
    const int no = gridNo++;
    grid->SetHint([this, grid, no](int row, int column) {
      const BrowseDataSet* set = grid->Model()->DataSet();
      return set ? ExamHint(*set, row, no, column) : QString();
    });
  }
  connect(DBGridPts, &QAbstractItemView::doubleClicked, this, [this] { ExaminPatientExecute(); });
  connect(DBGridPts, &ArchiveGrid::marksChanged, this, [this] { UpdateMarksStatus(); });
  connect(DBGridPts, &ArchiveGrid::sortMarkingChanged, this, [this] { DBGridPtsSortMarkingChanged(); });
  connect(EditSearch, &QLineEdit::textChanged, this, [this](const QString& text) { EditSearchChange(text); });
  connect(PageControlExams, &QTabWidget::currentChanged, this, [this] { PageControlExamsChange(); });
  connect(PageControlECG12, &QTabWidget::currentChanged, this, [this] { UpdateMarksStatus(); });
  connect(PageControlECG1, &QTabWidget::currentChanged, this, [this] { UpdateMarksStatus(); });
  p2->addWidget(PageControlExams, 1);

  // Details of the current examination.
  SpeedBar3 = new QFrame(Panel2);
  SpeedBar3->setObjectName("SpeedBar3");
  auto* details = new QHBoxLayout(SpeedBar3);
  details->setContentsMargins(4, 2, 4, 2);
  auto detail = [&](int labelRes, const char* name, int stretch) {
    details->addWidget(new QLabel(ResStr(labelRes), SpeedBar3));
    auto* e = new QLineEdit(SpeedBar3);
    e->setObjectName(QString::fromLatin1(name));
    // Read-only and out of the focus chain; not greyed, so that it stays readable.
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::NoFocus);
    details->addWidget(e, stretch);
    return e;
  };
  DBEditDoctor = detail(Z8res::_Header_16, "DBEditDoctor", 2);
  DBEditDiagnose = detail(Z8res::_Header_18, "DBEditDiagnose", 3);
  DBEditGroups = detail(Z8res::_Header_17, "DBEditGroups", 2);
  DBEditComment = detail(Z8res::_Header_19, "DBEditComment", 3);
  p2->addWidget(SpeedBar3);

  Splitter1->addWidget(Panel1);
  Splitter1->addWidget(Panel2);
  Splitter1->installEventFilter(this);
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] { splitTop_ = Panel1->height(); });

  ServerLostLine = new QLabel(this);
  ServerLostLine->setObjectName(QStringLiteral("ServerLostLine"));
  ServerLostLine->setWordWrap(true);
  ServerLostLine->setMargin(6);
  ServerLostLine->setFrameShape(QFrame::Panel);
  ServerLostLine->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #5a3b00; font-weight: bold; }"));
  ServerLostLine->hide();
  root->addWidget(ServerLostLine);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    StatusPanels[i] = new QLabel(StatusBar1);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    StatusPanels[i]->setFrameShape(QFrame::Panel);
    StatusPanels[i]->setFrameShadow(QFrame::Sunken);
  }
  StatusPanels[0]->setFixedWidth(500);
  StatusBar1->addWidget(StatusPanels[0]);
  StatusBar1->addWidget(StatusPanels[1]);
  StatusBar1->addWidget(StatusPanels[2], 1);
  root->addWidget(StatusBar1);
}

// ---- Creation, showing, closing ------------------------------------------------

void TArchiveECG8Form::FormCreate() {
  if (MainECGForm8) MainECGForm8->RemoveMoveSize(this);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenHeight = screen ? screen->geometry().height() : 768;
  TakeTheScreen(this);

  // The first reading of the lists, at the program's start: a server lost
  // right after the connection is the lost server it is, which the start
  // tells with its way back, not a start that failed. The layout is restored
  // all the same (the lists closed then, nothing more is read), and the
  // patients' order kept for the reading once the server answers.
  const std::function<void()> steps[] = {[this] {
                                           if (module_->Connected()) module_->OpenDataSets();
                                         },
                                         [this] { RestoreLayouts(); }};
  for (const std::function<void()>& step : steps) {
    try {
      step();
    } catch (const std::exception& e) {
      if (!module_->NoteServerLost(e)) throw;
      if (!lostAtCreation_) lostAtCreation_ = std::current_exception();
    }
  }
  ExamsStateLocked = false;

  int top = TRegReader(RegistryKey()).ReadInteger(QString::fromUtf8(Z8res::_KeySplitter_Top), screenHeight / 2);
  if (top > screenHeight * 3 / 4 || top <= 0) top = screenHeight / 2;
  Panel1->setMinimumHeight(screenHeight / 4);
  Panel2->setMinimumHeight(screenHeight / 4);
  splitTop_ = top;
  FitSplit();
  created_ = true;
}

void TArchiveECG8Form::FitSplit() {
  // Sizes that do not add up to the splitter's height are scaled to it: set
  // before the window had its size, the stored split came back smaller at
  // every start. The top keeps its height, the bottom takes what is left.
  const int room = Splitter1->height() - Splitter1->handleWidth();
  if (splitTop_ <= 0 || room <= 0) return;
  const int least = Panel1->minimumHeight();
  const int top = std::clamp(splitTop_, least, std::max(least, room - Panel2->minimumHeight()));
  Splitter1->setSizes({top, room - top});
}

void TArchiveECG8Form::RestoreLayouts() {
  const QString key = RegistryKey();
  TRegReader reader(key);
  const auto layout = [&reader](const char* name) {
    return QByteArray::fromBase64(reader.ReadString(QString::fromLatin1(name), QString()).toLatin1());
  };
  bool restored = false;
  try {
    restored = DBGridPts->RestoreLayout(layout("DBGridPts"));
    DBGridExams7_12->RestoreLayout(layout("DBGridExams7_12"));
    DBGridExams7_1->RestoreLayout(layout("DBGridExams7_1"));
    DBGridExams8_12->RestoreLayout(layout("DBGridExams8_12"));
    DBGridExams8_1->RestoreLayout(layout("DBGridExams8_1"));
  } catch (...) {
    // A layout that cannot be read leaves the design's layout.
  }
  QHeaderView* header = DBGridPts->horizontalHeader();
  const auto& sortable = DBGridPts->SortableColumns();
  const bool marked = restored && header->isSortIndicatorShown() &&
                      std::find(sortable.begin(), sortable.end(), header->sortIndicatorSection()) != sortable.end();
  if (!marked) {
    header->setSortIndicatorShown(true);
    header->setSortIndicator(1, Qt::AscendingOrder);
  }
  DBGridPtsSortMarkingChanged();
}

void TArchiveECG8Form::SaveLayouts() {
  TRegWriter writer(RegistryKey());
  const std::pair<ArchiveGrid*, const char*> grids[] = {{DBGridPts, "DBGridPts"},
                                                        {DBGridExams7_12, "DBGridExams7_12"},
                                                        {DBGridExams7_1, "DBGridExams7_1"},
                                                        {DBGridExams8_12, "DBGridExams8_12"},
                                                        {DBGridExams8_1, "DBGridExams8_1"}};
  for (const auto& [grid, name] : grids)
    writer.WriteString(QString::fromLatin1(name), QString::fromLatin1(grid->SaveLayout().toBase64()));
  writer.WriteInteger(QString::fromUtf8(Z8res::_KeySplitter_Top), splitTop_);
  if (module_ && module_->DataSetPatients.Active() && module_->DataSetPatients.RecordCount() > 0)
    writer.WriteInteger(QString::fromUtf8(Z8res::_KeyPatNo), static_cast<int>(CurrentPatientId()));
  writer.Flush();
}

void TArchiveECG8Form::AttachGrids() {
  if (attached_ || !module_) return;
  DBGridPts->Attach(&module_->DataSetPatients);
  DBGridExams8_12->Attach(&module_->DataSetExams12);
  DBGridExams7_12->Attach(&module_->DataSetExams12);
  DBGridExams8_1->Attach(&module_->DataSetExamsZ7_1);
  DBGridExams7_1->Attach(&module_->DataSetExamsZ7_1);
  auto follow = [this](BrowseDataSet& set, BrowseDataSet::Change) {
    if (&set == VisibleExamSet()) UpdateDetailFields();
  };
  examsSubscription12_ = module_->DataSetExams12.Subscribe(follow);
  examsSubscription1_ = module_->DataSetExamsZ7_1.Subscribe(follow);
  // The heading's count and the footer follow every reading of the list,
  // also one the list makes itself on finding the archive changed.
  patientsSubscription_ = module_->DataSetPatients.Subscribe([this](BrowseDataSet&, BrowseDataSet::Change change) {
    if (change != BrowseDataSet::Change::Scroll) UpdatePatientsState();
  });
  attached_ = true;
}

void TArchiveECG8Form::DetachGrids() {
  if (!attached_) return;
  for (ArchiveGrid* g : {DBGridPts, DBGridExams8_12, DBGridExams7_12, DBGridExams8_1, DBGridExams7_1}) g->Detach();
  module_->DataSetExams12.Unsubscribe(examsSubscription12_);
  module_->DataSetExamsZ7_1.Unsubscribe(examsSubscription1_);
  module_->DataSetPatients.Unsubscribe(patientsSubscription_);
  attached_ = false;
}

int TArchiveECG8Form::ShowModal(QWidget*) {
  // Once the program ends, the window's loop would return at once.
  if (ProgramEnding()) return mrCancel;
  // The lists are read, and the server connected again, before the window
  // shows: a wait on the server there leaves no window halfway shown, and a
  // close the user asked for during it is never followed by this window.
  try {
    FormShow();
  } catch (const std::exception& e) {
    // The window opens on what it holds: a lost server is told as such, its
    // lists to come once the server answers, not as a command not carried out.
    if (!TellServerLost(e, FormStr(FormText::ArchiveOpensServerLost))) {
      const ErrorTexts texts = ErrorTextsOf(e);
      if (MainECGForm8) MainECGForm8->ShowMessageDlg(texts.text, mtError, 0, mbOK, texts.detail);
    } else if (module_) {
      // The showing stopped at the read the lost server cut, before the
      // window said so and followed the server: after "Отмена" the lists
      // come once it answers, after "Повтор" its changes are shown.
      ShowListsState(false);
    }
  }
  if (ProgramEnding() || ClosePending()) {
    FormClose();
    DetachGrids();
    return mrCancel;
  }
  readBeforeShowing_ = true;
  return exec();
}

void TArchiveECG8Form::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous() && !std::exchange(readBeforeShowing_, false)) FormShow();
}

void TArchiveECG8Form::FormShow() {
  QString caption = ResStr(Z8res::_ArchiveCaption);
  if (module_) {
    const std::string centre = module_->GetMedicalCenter().name;
    if (!centre.empty()) caption += QStringLiteral(":    ") + QString::fromStdString(centre);
  }
  setWindowTitle(caption);
  if (!module_) return;
  AttachGrids();

  {
    const QSignalBlocker quiet(EditSearch);
    EditSearch->clear();
    searchPending_ = false;
  }
  for (ArchiveGrid* g : {DBGridPts, DBGridExams7_12, DBGridExams8_12, DBGridExams7_1, DBGridExams8_1}) g->ClearMarks();

  // Opening the window after its server was lost is the command that
  // connects again; the lists then stand on the patient they stood on.
  bool reconnected = false;
  if (module_->ServerLost()) {
    try {
      ServerWaitingLine waiting(module_->ServerText());
      module_->Reconnect();
      reconnected = true;
    } catch (const std::exception& e) {
      // The window opens all the same and follows the server.
      if (!TellServerLost(e, FormStr(FormText::ArchiveOpensServerLost))) throw;
      reconnected = module_->Connected();
    }
  }
  if (module_->Connected() && !reconnected) {
    const int patNo = TRegReader(RegistryKey()).ReadInteger(QString::fromUtf8(Z8res::_KeyPatNo), 0);
    module_->ReopenAndLocate(module_->DataSetPatients, kPatientIdField, FieldValue(std::int64_t(patNo)));
  }
  ShowListsState(true);
}

void TArchiveECG8Form::ShowListsState(bool read) {
  UpdatePatientsState();
  if (read || module_->ServerLost()) UpdateExamsState();
  ShowFilterDescription();
  if (read) {
    module_->ResyncDataSet(module_->DataSetPatients);
    UpdateMarksStatus();
  }
  DBGridPts->setFocus();
  ShowServerLost(module_->ServerLost());
  StartFollowing();
}

void TArchiveECG8Form::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TArchiveECG8Form::reject() { done(mrCancel); }

void TArchiveECG8Form::FormClose() {
  StopFollowing();
  followRetry_->stop();
  followTotal_.reset();
  lostPending_ = backPending_ = false;
  showAgainPending_ = false;
  searchPending_ = false;
  if (!module_ || !isVisible()) return;
  try {
    SaveLayouts();
  } catch (...) {
    // The layout stays as it was stored.
  }
  DetachGrids();
}

void TArchiveECG8Form::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const QRect grid = DBGridPts->geometry();
  PanelArchiveOps->move(grid.x() + grid.width() / 2 - PanelArchiveOps->width() / 2,
                        grid.y() + grid.height() / 2 - PanelArchiveOps->height() / 2);
}

bool TArchiveECG8Form::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Splitter1 && event->type() == QEvent::Resize) FitSplit();
  if (watched == DBGridPts) {
    switch (event->type()) {
      case QEvent::KeyPress: {
        // Holding a key runs the cursor over many patients: the examination
        // side is brought up to date once, when the key is released.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
          ExamsStateLocked = true;
        break;
      }
      case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat()) break;
        UpdateMarksStatus();
        if (ExamsStateLocked) {
          ExamsStateLocked = false;
          UpdateExamsState();
        }
        break;
      }
      case QEvent::FocusOut:
        // A release that goes to another window must not leave the side locked.
        if (ExamsStateLocked && !busy_) {
          ExamsStateLocked = false;
          UpdateExamsState();
        }
        break;
      default: break;
    }
  }
  if (event->type() == QEvent::StatusTip) StatusPanels[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
  return QDialog::eventFilter(watched, event);
}

// ---- State ---------------------------------------------------------------------

std::int64_t TArchiveECG8Form::CurrentPatientId() const {
  if (!module_ || !module_->DataSetPatients.Active()) return 0;
  return module_->DataSetPatients.AsInteger(kPatientIdField);
}

bool TArchiveECG8Form::OnECG12Page() const { return PageControlExams->currentWidget() == TabSheetECG12; }

bool TArchiveECG8Form::OnVentricularPage() const {
  return OnECG12Page() ? PageControlECG12->currentWidget() == TabSheetECG12_7
                       : PageControlECG1->currentWidget() == TabSheetECG1_7;
}

BrowseDataSet* TArchiveECG8Form::VisibleExamSet() const {
  if (!module_) return nullptr;
  return OnECG12Page() ? &module_->DataSetExams12 : &module_->DataSetExamsZ7_1;
}

std::vector<ArchiveGrid*> TArchiveECG8Form::ExamGrids() const {
  return {DBGridExams7_12, DBGridExams8_12, DBGridExams7_1, DBGridExams8_1};
}

void TArchiveECG8Form::SetPatientActionsEnabled(int n) {
  for (QAction* a : {ExaminPatient, DeletePatient, EditPatient, MarkAllPts, Export, ReCalcPts})
    EnableAction(a, n > 0, busy_);
  EnableAction(PrintPatients, n > 0, busy_);
  EnableAction(Find, n > 0, busy_);
  EnableAction(FilterArc, n >= 0, busy_);
  EnableAction(Import, n >= 0, busy_);
}

void TArchiveECG8Form::UpdatePatientsState() {
  int n = -1;
  if (module_ && module_->DataSetPatients.Active()) n = module_->DataSetPatients.RecordCount();
  SetPatientActionsEnabled(n);
  QString heading = ResStr(Z8res::_PatientsList);
  if (n > 0) heading += QStringLiteral(" : ") + QString::number(n) + ResStr(Z8res::_Persons);
  StaticText1->setText(heading);
  PatientsFooter->setText(n >= 0 ? QString::number(n) : QString());
}

void TArchiveECG8Form::UpdateExamsState() {
  if (ExamsStateLocked) return;
  int count = 0;
  if (module_ && (module_->DataSetExams12.Active() || module_->DataSetExamsZ7_1.Active())) {
    const BrowseDataSet* set = VisibleExamSet();
    count = set->Active() ? set->RecordCount() : 0;
  }
  EnableAction(AddRecord, false, busy_);
  for (QAction* a : {AnalysExam, DeleteExam, MarkAllExams, ReCalcExams, Prognosis}) EnableAction(a, count > 0, busy_);

  QString heading = ResStr(Z8res::_ExaminationsList);
  std::int64_t patientId = 0;
  if (module_ && module_->DataSetPatients.Active() && module_->DataSetPatients.RecordCount() > 0) {
    const std::string name = module_->DataSetPatients.AsString(Z8res::_arg_Name);
    if (!name.empty()) heading += QStringLiteral(" : ") + QString::fromStdString(name);
    patientId = CurrentPatientId();
  }
  StaticText2->setText(heading);
  DBEditGroups->setText(patientId > 0 && module_->Connected()
                            ? QString::fromStdString(module_->GetGroupNamesForPatient(static_cast<int>(patientId)))
                            : QString());
  UpdateDetailFields();
}

void TArchiveECG8Form::UpdateDetailFields() {
  const BrowseDataSet* set = VisibleExamSet();
  const bool row = set && set->Active() && set->RecordCount() > 0;
  DBEditDoctor->setText(row ? QString::fromStdString(set->AsString("DOCTOR_NAME")) : QString());
  DBEditDiagnose->setText(row ? QString::fromStdString(set->AsString("DIAGNOSE")) : QString());
  DBEditComment->setText(row ? QString::fromStdString(set->AsString("COMMENT")) : QString());
}

void TArchiveECG8Form::StartFollowing() {
  if (!module_ || !(module_->Connected() || module_->ServerLost())) return;
  const FBSettings& settings = module_->CurrentSettings();
  if (settings.GetDatabaseName().empty()) return;
  // A server that did not answer the program's first connection has no guard
  // yet: the window's own, on the settings of that connection, tries it at
  // the retry interval, and the connection is made once it answers.
  if (module_->ServerLost() && !module_->Guard().Running()) {
    module_->Guard().Start({settings.GetDatabaseName(), settings.UserName, settings.Password, !settings.Server.empty()});
    guardStartedLost_ = true;
  }
  if (module_->Connected()) guardStartedLost_ = false;
  module_->Guard().Follow(this);
  following_ = true;
  if (module_->ServerLost()) module_->Guard().NoteLost();
}

void TArchiveECG8Form::StopFollowing() {
  // Only a window that follows touches the module: at the program's end the
  // module may be gone before a window closed long before.
  if (!following_) return;
  following_ = false;
  if (module_->Guard().FollowedBy(this)) module_->Guard().Unfollow();
}

bool TArchiveECG8Form::Following() const {
  if (!module_) return false;
  const FBSettings& settings = module_->CurrentSettings();
  return module_->Guard().Guards(settings.GetDatabaseName(), settings.UserName) && module_->Guard().FollowedBy(this);
}

bool TArchiveECG8Form::UserBusy() const {
  if (busy_ || AnalysisBusy || ExamsStateLocked) return true;
  // Nor while the program waits on the server for a command: the module is
  // halfway through its connection then.
  if (WaitingOnServer()) return true;
  // Nor in the middle of a command that holds the lists still (a delete lets
  // events through between its patients).
  for (const BrowseDataSet* set : {&module_->DataSetPatients, &module_->DataSetExams12, &module_->DataSetExamsZ7_1})
    if (set->ControlsDisabled()) return true;
  // Not under a dialog or a menu of the user's: the lists change under his
  // eyes only while he looks at them.
  // The question of the lost server over this window is not: the window
  // comes back under it (and closes it) once the server answers.
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal && modal == LostServerQuestion()) modal = this;
  return (modal && modal != this) || QApplication::activePopupWidget();
}

QMessageBox* TArchiveECG8Form::LostServerQuestion() const {
  if (!ServerLostQuestionOpen()) return nullptr;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  return box && box->parentWidget() == this ? box : nullptr;
}

void TArchiveECG8Form::ArchiveChanged(std::int64_t total) {
  followTotal_ = total;
  ApplyFollowing();
}

void TArchiveECG8Form::ArchiveLost() {
  lostPending_ = true;
  backPending_ = false;
  // Said at once, even under a dialog: the lists are let go once he is free.
  ShowServerLost(true);
  ApplyFollowing();
}

void TArchiveECG8Form::ArchiveBack() {
  backPending_ = true;
  lostPending_ = false;
  ApplyFollowing();
}

void TArchiveECG8Form::ApplyFollowing() {
  if (!module_ || !isVisible()) return;
  if (!followTotal_ && !lostPending_ && !backPending_ && !showAgainPending_) return;
  if (UserBusy()) {
    followRetry_->start();
    return;
  }
  if (lostPending_) {
    lostPending_ = false;
    showAgainPending_ = false;
    followTotal_.reset();
    if (module_->Connected()) {
      // Its connection may still look open while nothing passes: cut, so
      // that letting it go does not wait on the network.
      if (!module_->CurrentSettings().Server.empty()) module_->Z8DataBase.Cancel();
      module_->LoseServer();
    }
    UpdatePatientsState();
    UpdateExamsState();
    UpdateMarksStatus();
    ShowServerLost(module_->ServerLost());
    return;
  }
  if (backPending_) {
    backPending_ = false;
    followTotal_.reset();
    if (module_->ServerLost()) {
      try {
        module_->Reconnect();
      } catch (const std::exception& e) {
        // The server answered the follower but not this connection yet, or
        // refuses it now: the follower tries again, and the user's next
        // command says what is wrong.
        if (!module_->NoteServerLost(e)) module_->LoseServer();
        module_->Guard().NoteLost();
        return;
      }
    }
    guardStartedLost_ = false;
    ShowServerLost(false);
    UpdatePatientsState();
    UpdateExamsState();
    if (QMessageBox* question = LostServerQuestion()) {
      // The question asked the user to press "Повтор" once the server works:
      // the window has done so itself, the question is answered. The view
      // that met the lost server asked it in the middle of its step, so the
      // lists are shown anew once the question has closed.
      question->reject();
      showAgainPending_ = true;
      followRetry_->start();
      return;
    }
    ShowListsAgain();
    return;
  }
  if (showAgainPending_) {
    // Until the question has closed and its asker has returned.
    if (ServerLostQuestionOpen()) {
      followRetry_->start();
      return;
    }
    showAgainPending_ = false;
    ShowListsAgain();
    if (!followTotal_) return;
  }
  if (guardStartedLost_ && module_->ServerLost()) {
    // The guard's first try attached before it was told the server lost: the
    // server answers, and the connection is made as when the guard said so.
    followTotal_.reset();
    backPending_ = true;
    ApplyFollowing();
    return;
  }
  const std::int64_t total = *followTotal_;
  followTotal_.reset();
  try {
    if (!module_->FollowArchive(total)) return;
  } catch (const std::exception& e) {
    // Lost while the lists were read: said in the window's line, no box;
    // anything else is asked again at the next change.
    if (module_->NoteServerLost(e)) {
      module_->Guard().NoteLost();
      UpdatePatientsState();
      UpdateExamsState();
      ShowServerLost(true);
    }
    return;
  }
  UpdatePatientsState();
  UpdateExamsState();
  UpdateMarksStatus();
}

void TArchiveECG8Form::ShowListsAgain() {
  UpdatePatientsState();
  UpdateExamsState();
  ShowFilterDescription();
  module_->ResyncDataSet(module_->DataSetPatients);
  UpdateMarksStatus();
  SearchIfPending();
}

void TArchiveECG8Form::ShowServerLost(bool lost) {
  if (lost && module_) {
    ServerLostLine->setText(T(AW::ServerLostTriedAgain).arg(QString::fromStdString(module_->ServerText())));
    ServerLostLine->show();
  } else {
    ServerLostLine->hide();
  }
}

void TArchiveECG8Form::SayDeletedElsewhere(int textId) { SayDeletedElsewhere(T(textId)); }

void TArchiveECG8Form::SayDeletedElsewhere(const QString& text) {
  Message(text, mtWarning, kWindowHelp, mbOK);
  if (!module_ || !module_->Connected()) return;
  // Read afresh now, not at the next check: the list must not offer him again.
  if (!module_->FollowArchive()) {
    const FieldValue current = module_->DataSetPatients.Value(kPatientIdField);
    module_->ReopenMainDataSets();
    module_->ReopenAndLocate(module_->DataSetPatients, kPatientIdField, current);
  }
  UpdatePatientsState();
  UpdateExamsState();
  UpdateMarksStatus();
}

void TArchiveECG8Form::SetSuppressUpdates(bool suppress) {
  ExamsStateLocked = suppress;
  if (suppress || !module_) return;
  if (isVisible()) {
    // A command that found the server lost leaves its trying to the
    // follower; a connection made anew (another archive, the server found
    // again) is followed from now on.
    ShowServerLost(module_->ServerLost());
    if (module_->ServerLost())
      module_->Guard().NoteLost();
    else if (module_->Connected() && !Following())
      StartFollowing();
    // Connected again by the user's "Повтор": the typing kept meanwhile is
    // searched once the data module has finished reading the lists.
    if (searchPending_ && !module_->ServerLost())
      PostOutsideServerWaits(this, [this] { SearchIfPending(); });
  }
  UpdatePatientsState();
  UpdateExamsState();
}

void TArchiveECG8Form::ClearExamSelections() {
  // A patient change leaves no mark on a list the user no longer sees.
  for (ArchiveGrid* g : ExamGrids()) g->ClearMarks();
  UpdateMarksStatus();
}

void TArchiveECG8Form::UpdateMarksStatus() {
  int exams = 0;
  for (ArchiveGrid* g : ExamGrids()) exams += g->MarkCount();
  const QString text = FormatRes(ResStr(Z8res::_Marked), {(long long)DBGridPts->MarkCount(), (long long)exams});
  StatusPanels[1]->setText(text);
  StatusPanels[1]->setFixedWidth(StatusBar1->fontMetrics().horizontalAdvance(text + QStringLiteral("WWW")));
}

void TArchiveECG8Form::ShowFilterDescription() {
  QString text = ResStr(Z8res::_Selected);
  if (!SBFilter->isChecked()) {
    StatusPanels[2]->setText(text + ResStr(Z8res::_All));
    return;
  }
  const auto isSet = [](double date) { return static_cast<long long>(date) != 0; };
  const auto date = [](double day) { return DateText(day); };
  const PatientFilter& f = Filter;
  if (f.Sex == 'M') text += ResStr(Z8res::_SexM);
  if (f.Sex == 'F') text += ResStr(Z8res::_SexF);
  if (isSet(f.BirthFrom)) text += ResStr(Z8res::_From) + date(f.BirthFrom) + ResStr(Z8res::_Birthdate);
  if (isSet(f.BirthTo)) text += ResStr(Z8res::_To_) + date(f.BirthTo) + ResStr(Z8res::_Birthdate);
  if (isSet(f.ExamFrom)) {
    text += ResStr(Z8res::_Examined) + ResStr(Z8res::_From) + date(f.ExamFrom);
    if (!isSet(f.ExamTo)) text += QStringLiteral("; ");
  }
  if (isSet(f.ExamTo)) {
    if (!isSet(f.ExamFrom)) text += ResStr(Z8res::_Examined);
    text += ResStr(Z8res::_To_) + date(f.ExamTo) + QStringLiteral("; ");
  }
  if (!f.DoctorIds.empty() && module_) {
    text += ResStr(Z8res::_Header_16) + QStringLiteral(": ");
    for (int id : f.DoctorIds) text += QString::fromStdString(module_->GetDoctor(id).name) + QStringLiteral("; ");
  }
  if (!f.GroupIds.empty() && module_) {
    text += ResStr(Z8res::_Header_17) + QStringLiteral(": ");
    for (int id : f.GroupIds) text += QString::fromStdString(module_->GetGroup(id).name) + QStringLiteral("; ");
    if (isSet(f.GroupFrom)) text += ResStr(Z8res::_From) + date(f.GroupFrom);
    if (isSet(f.GroupTo)) text += ResStr(Z8res::_To_) + date(f.GroupTo);
    if (isSet(f.GroupFrom) || isSet(f.GroupTo)) text += QStringLiteral("; ");
  }
  const auto part = [&text](int header, const std::string& value) {
    if (!value.empty()) text += ResStr(header) + QStringLiteral(": ") + QString::fromStdString(value) + QStringLiteral("; ");
  };
  part(Z8res::_Header_7, f.CityText);
  part(Z8res::_Header_8, f.AddressText);
  part(Z8res::_Header_9, f.PostalCodeText);
  if (!f.PhoneText.empty())
    text += ResStr(Z8res::_Header_10).section(QLatin1Char(' '), 0, 0) + QStringLiteral(": ") +
            QString::fromStdString(f.PhoneText) + QStringLiteral("; ");
  StatusPanels[2]->setText(text);
}

void TArchiveECG8Form::PageControlExamsChange() {
  UpdateExamsState();
  UpdateDetailFields();
  for (ArchiveGrid* g : ExamGrids()) g->ClearMarks();
  UpdateMarksStatus();
}

QString TArchiveECG8Form::ExamHint(const BrowseDataSet& set, int row, int grid, int column) const {
  const QString norma = ResStr(Z8res::_Norma);
  const QString ms = ResStr(Z8res::_MSeconds);
  const QString hr = norma + ResStr(Z8res::_HR_Norma);
  switch (grid) {
    case Grid8_12:
      switch (column) {
        case 3: return hr;
        case 4: return norma + T(AW::NormPAmp2) + ResStr(Z8res::_MVolts);
        case 5: return norma + T(AW::NormIAB);
        case 6: return norma + T(AW::NormPDisp) + ms;
        case 7: return norma + T(AW::NormPTfV1);
        case 8: return norma + T(AW::NormPAlpha);
        case 9: return norma + T(AW::NormPR) + ms;
        case 10: return norma + T(AW::NormMVP);
        case 11: return ConclusionHint(set, row, "CONCLUSION8");
      }
      break;
    case Grid7_12:
      switch (column) {
        case 4: return hr;
        case 5: {
          const bool male = module_ && module_->DataSetPatients.AsString("SEX").starts_with('M');
          return norma + T(male ? AW::NormQTMale : AW::NormQTFemale) + ms;
        }
        case 6: return norma + ResStr(Z8res::_DQT_norma);
        case 7: return norma + T(AW::NormDQRS) + ms;
        case 8: return norma + ResStr(Z8res::_DJT_norma);
        case 9: return norma + T(AW::NormDTpTe) + ms;
        case 10: return norma + ResStr(Z8res::_fQRS_norma);
        case 11: return norma + ResStr(Z8res::_AlphaQRS_T_norma);
        case 12: return ConclusionHint(set, row, "CONCLUSION7");
      }
      break;
    case Grid7_1:
      switch (column) {
        case 4: return hr;
        case 5: return norma + ResStr(Z8res::_TWA_norma);
        case 6: return norma + ResStr(Z8res::_TO_norma1);
        case 7: return norma + FormatRes(ResStr(Z8res::_TS_norma1), {2.5});
        case 8:
        case 9: return norma + ResStr(Z8res::_ACDC_Norma);
        case 10: return ConclusionHint(set, row, "CONCLUSION7");
      }
      break;
    case Grid8_1:
      switch (column) {
        case 4: return hr;
        case 5: return norma + ResStr(Z8res::_Var_PR_Norma);
        case 6: return T(AW::PoincareHint) + ResStr(Z8res::_Poincare_Norma);
        case 7: return ConclusionHint(set, row, "CONCLUSION8");
      }
      break;
  }
  return {};
}

// ---- Search and sort -----------------------------------------------------------

void TArchiveECG8Form::EditSearchChange(const QString& text) {
  // An empty text would match every name and move to the first patient: the
  // patient just found would silently give way to another one, on whom the
  // next command (examine, delete) would then act. Clearing the box keeps it.
  if (!module_ || text.isEmpty()) return;
  // Without its server the window has no list to search: the letters stay in
  // the box, and the whole text is searched once the lists are back.
  if (SaysServerLost()) {
    searchPending_ = true;
    return;
  }
  if (!module_->DataSetPatients.Active()) return;
  searchPending_ = false;
  BrowseDataSet& patients = module_->DataSetPatients;
  try {
    {
      Lock lock(this);
      ControlsOff off({&patients, &module_->DataSetExams12, &module_->DataSetExamsZ7_1});
      if (!patients.LocatePrefix(Z8res::_arg_Name, text.toStdString())) return;
    }
    UpdateExamsState();
  } catch (const std::exception& e) {
    // The network stopped under the search and the call was cut at the
    // deadline. Typing is no command to refuse: the window's line says it, as
    // it says what the follower finds, and no box takes the keyboard from the
    // search box, so the letters typed while the call was held reach it.
    if (!module_->NoteServerLost(e)) throw;
    searchPending_ = true;
    module_->Guard().NoteLost();
    UpdatePatientsState();
    UpdateExamsState();
    UpdateMarksStatus();
    ShowServerLost(true);
  }
}

bool TArchiveECG8Form::SaysServerLost() const {
  return module_ && (module_->ServerLost() || !ServerLostLine->isHidden());
}

void TArchiveECG8Form::SearchIfPending() {
  if (!searchPending_ || !module_ || !isVisible() || SaysServerLost() || !module_->Connected()) return;
  searchPending_ = false;
  EditSearchChange(EditSearch->text());
}

void TArchiveECG8Form::DBGridPtsSortMarkingChanged() {
  if (!module_) return;
  QHeaderView* header = DBGridPts->horizontalHeader();
  std::vector<PatientSortKey> keys;
  if (header->isSortIndicatorShown()) {
    const int column = header->sortIndicatorSection();
    const auto& columns = DBGridPts->Model()->Columns();
    if (column >= 0 && column < static_cast<int>(columns.size()))
      keys.push_back({columns[std::size_t(column)].field, header->sortIndicatorOrder() == Qt::DescendingOrder});
  }
  try {
    module_->SetPatientsOrder(keys);
  } catch (const std::exception& e) {
    // The order stays chosen, its arrow shown: the list is read in it once
    // the window has connected again, which the sentence says. The first
    // order, set as the start reads the lists before the window is shown, is
    // the start's to tell.
    if (!isVisible() || !TellServerLost(e, FormStr(FormText::ListsServerLost))) throw;
  }
}

// ---- Messages and the exchange ---------------------------------------------------

int TArchiveECG8Form::Message(const QString& text, int type, int helpContext, int buttons) {
  // Over this window, whose command it answers, wherever the main window is.
  if (MainECGForm8)
    return MainECGForm8->ShowMessageDlg(text, static_cast<MsgDlgType>(type), helpContext, buttons, QString(), this);
  QMessageBox box(type == mtConfirmation ? QMessageBox::Question
                  : type == mtError      ? QMessageBox::Critical
                  : type == mtWarning    ? QMessageBox::Warning
                                         : QMessageBox::Information,
                  ApplicationTitle(), text, QMessageBox::NoButton, this);
  std::vector<std::pair<QAbstractButton*, int>> results;
  const std::pair<int, int> defs[] = {{mbYes, mrYes}, {mbNo, mrNo}, {mbOK, mrOk}, {mbCancel, mrCancel}};
  for (const auto& [flag, result] : defs) {
    if (!(buttons & flag)) continue;
    QPushButton* b = box.addButton(result == mrYes ? QMessageBox::tr("Yes")
                                   : result == mrNo ? QMessageBox::tr("No")
                                   : result == mrOk ? QStringLiteral("OK")
                                                    : QMessageBox::tr("Cancel"),
                                   result == mrNo || result == mrCancel ? QMessageBox::RejectRole
                                                                        : QMessageBox::AcceptRole);
    b->setObjectName(QStringLiteral("Button%1").arg(result));
    results.emplace_back(b, result);
  }
  box.exec();
  for (const auto& [b, result] : results)
    if (box.clickedButton() == b) return result;
  return mrCancel;
}

void TArchiveECG8Form::ProcessMessages() { QCoreApplication::processEvents(); }

void TArchiveECG8Form::ShowExportNotWritten(const z8::exchange::ExchangeText& message) {
  const z8::exchange::TextSource source = [](int id) { return FormStr(id).toStdString(); };
  Message(QString::fromStdString(z8::exchange::Format(message, source)), mtError, 104500, mbOK);
}

void TArchiveECG8Form::ShowImportSummary(const z8::exchange::ImportSummary& summary) {
  const z8::exchange::TextSource source = [](int id) { return FormStr(id).toStdString(); };
  importSummaryShown_ = true;
  Message(QString::fromStdString(z8::exchange::SummaryText(summary, source)),
          summary.complete && summary.firstErrorLine == 0 ? mtInformation : mtWarning, 104600, mbOK);
}

bool TArchiveECG8Form::AskRetryServerLost(const z8::exchange::ExchangeText& text, const std::string& detail) {
  const z8::exchange::TextSource source = [](int id) { return FormStr(id).toStdString(); };
  return AskRetryOrCancel(QString::fromStdString(z8::exchange::Format(text, source)), QString::fromStdString(detail)) ==
         mrRetry;
}

// ---- Measuring -------------------------------------------------------------------

int TArchiveECG8Form::MeasureExamination(QWidget* owner, Examination& exam, int entryIndex, TSigScreen* target,
                                         Signal* complexes, int mode, int& result, int& done) {
  QCoreApplication::processEvents();
  MeasureECGHelper worker(&exam, entryIndex, target, complexes, mode);
  LongTaskWorker wait{[&worker] { return worker.Started(); }, [&worker] { worker.Start(); },
                      [&worker] { return worker.Finished(); }};
  ShowLongTask(owner, wait, ResStr(Z8res::_ECGProcessing));
  worker.Wait();
  // The thread has ended: only now does the surface take what it produced.
  worker.ApplyToTarget();
  result = worker.result;
  done = worker.done;
  if (!worker.errorText.empty()) {
    const QString text = ResStr(Z8res::_NoMeasure) + QString::fromStdString(worker.errorText);
    if (MainECGForm8) {
      MainECGForm8->ShowMessageDlg(text, mtError, 0, mbOK, QString(), owner);
    } else {
      QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, owner);
      box.exec();
    }
    return 0;
  }
  return 1;
}

MeasureOutcome TArchiveECG8Form::Measure(Examination& exam, int entryIndex) {
  MeasureECGHelper worker(&exam, entryIndex, nullptr, nullptr, 1);
  worker.Execute();
  return MeasureOutcome{worker.result, worker.errorText};
}
