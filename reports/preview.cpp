/*
 * Builds the modal preview window and turns the choices made in its bar into redrawn pages. A
 * change of orientation, speed, grid, marks or scale ends in DrawPage, which makes the preview box
 * emit paintRequested; PaintRequested then lends the box's printer to DrawPageKind for one run.
 * Printing takes the same path through PrintPreviewPages, so paper and preview come from the same
 * drawing code. FormCreate loads saved choices before the window shows, FormShow matches them to
 * the analysis screen and draws first, and FormDestroy saves them. While filling_ is set, the list
 * handlers ignore changes made by the code itself.
 */
#include "reports/preview.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "platform/regreader.h"
#include "recording/sigscreen.h"
#include "reports/previewcontrols.h"
#include "resources/formtextids_reports.h"
#include "resources/z8res.h"

namespace R = FormText::Reports;

namespace {

QString SettingsKey() { return QString::fromLatin1(Z8res::_MainKey) + QStringLiteral("PreviewForm"); }

}  // namespace

TPreviewForm::TPreviewForm(const PrintRequest& request) : QDialog(request.owner), handlers_(request.handlers) {
  setObjectName(QStringLiteral("PreviewForm"));
  setWindowTitle(FormStr(R::PreviewCaption));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  setMinimumSize(660, 540);
  setProperty("helpContext", 103300);

  FScreen = request.screen;
  FExamination = request.examination;
  // Without an examination the entry stays null, and PaintRequested then draws nothing.
  FEntry = request.examination ? request.examination->Entry(static_cast<std::size_t>(request.entryIndex)) : nullptr;
  FPageKind = request.pageKind;
  FComplexes = request.complexes;
  FCharts = request.charts;
  FGrid = request.grid;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  outer->addLayout(body, 1);

  // The box works on previewPrinter_, the printer SBPrintClick later hands to the print dialog.
  PreviewBox1 = new QPrintPreviewWidget(&previewPrinter_, this);
  PreviewBox1->setObjectName(QStringLiteral("PreviewBox1"));
  SetPreviewHint(PreviewBox1, R::PreviewBoxHint);
  body->addWidget(PreviewBox1, 1);

  SpeedBar1 = new QWidget(this);
  SpeedBar1->setObjectName(QStringLiteral("SpeedBar1"));
  SpeedBar1->setMinimumWidth(108);  // wider where the texts need it
  auto* bar = new QVBoxLayout(SpeedBar1);
  bar->setContentsMargins(4, 4, 4, 9);
  body->addWidget(SpeedBar1);

  SBExit = PreviewButton(SpeedBar1, "SBExit", R::SBExit, R::SBExitHint);
  SBPrint = PreviewButton(SpeedBar1, "SBPrint", R::SBPrint, R::SBPrintHint);
  SBPrint->setCheckable(true);
  LabelView = new QLabel(FormStr(R::LabelView), SpeedBar1);
  CBView = PreviewViewCombo(SpeedBar1);
  LabelOrientation = new QLabel(FormStr(R::LabelOrientation), SpeedBar1);
  CBOrientation = PreviewOrientationCombo(SpeedBar1);
  LabelSpeed = new QLabel(FormStr(R::LabelSpeed), SpeedBar1);
  CBSpeed = PreviewCombo(SpeedBar1, "CBSpeed", {R::Speed12, R::Speed25, R::Speed50, R::Speed100, R::Speed200},
                  R::CBSpeedHint);
  LabelGrid = new QLabel(FormStr(R::LabelGrid), SpeedBar1);
  CBGrid = PreviewCombo(SpeedBar1, "CBGrid", {R::GridNone, R::Grid1, R::Grid5, R::Grid15}, R::CBGridHint);
  SBLabels = PreviewButton(SpeedBar1, "SBLabels", R::SBLabels, R::SBLabelsHint);
  SBLabels->setCheckable(true);
  SBScaleMV = PreviewButton(SpeedBar1, "SBScaleMV", R::SBScaleMV, R::SBScaleMVHint);
  SBScaleMV->setCheckable(true);
  SBNextPage = PreviewButton(SpeedBar1, "SBNextPage", R::SBNextPage, R::SBNextPageHint);
  SBNextPage->setAutoRepeat(true);
  SBPrevPage = PreviewButton(SpeedBar1, "SBPrevPage", R::SBPrevPage, R::SBPrevPageHint);
  SBPrevPage->setAutoRepeat(true);
  for (QWidget* w : std::initializer_list<QWidget*>{SBExit, SBPrint, LabelView, CBView, LabelOrientation,
                                                    CBOrientation, LabelSpeed, CBSpeed, LabelGrid, CBGrid,
                                                    SBLabels, SBScaleMV})
    bar->addWidget(w);
  // The page buttons stay at the bottom of the bar.
  bar->addStretch(1);
  bar->addWidget(SBNextPage);
  bar->addWidget(SBPrevPage);

  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(StatusBar);
  StatusPanel0->setMinimumWidth(500);
  StatusPanel1 = new QLabel(FormatRes(ResStr(Z8res::_PageOfTot), {1LL, 1LL}), StatusBar);
  StatusBar->addWidget(StatusPanel0, 1);
  StatusBar->addWidget(StatusPanel1);
  outer->addWidget(StatusBar);

  connect(SBExit, &QToolButton::clicked, this, [this] { done(mrOk); });
  connect(SBPrint, &QToolButton::clicked, this, [this] { SBPrintClick(); });
  // currentIndexChanged also fires when code sets the index, so the four list handlers test
  // filling_ first.
  connect(CBView, &QComboBox::currentIndexChanged, this, [this](int i) { CBViewChange(i); });
  connect(CBOrientation, &QComboBox::currentIndexChanged, this, [this](int i) { CBOrientationChange(i); });
  connect(CBSpeed, &QComboBox::currentIndexChanged, this, [this](int i) { CBSpeedChange(i); });
  connect(CBGrid, &QComboBox::currentIndexChanged, this, [this](int i) { CBGridChange(i); });
  connect(SBLabels, &QToolButton::clicked, this, [this] { SBLabelsClick(); });
  connect(SBScaleMV, &QToolButton::clicked, this, [this] { SBScaleMVClick(); });
  connect(SBNextPage, &QToolButton::clicked, this, [this] { SBNextPageClick(); });
  connect(SBPrevPage, &QToolButton::clicked, this, [this] { SBPrevPageClick(); });
  connect(PreviewBox1, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) { PaintRequested(p); });
  connect(PreviewBox1, &QPrintPreviewWidget::previewChanged, this, [this] { PreviewBox1PrinterPreviewChanged(); });

  // Needs every control to exist already, since it sets several of them.
  FormCreate();

  // The form sees every key first; none reaches a control.
  installEventFilter(this);
  // The search goes through all levels but finds just the widgets that exist now; a control
  // created after this line would get its keys itself.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// The child controls still exist here, because QWidget deletes them after this body; FormDestroy
// can therefore read them.
TPreviewForm::~TPreviewForm() { FormDestroy(); }

void TPreviewForm::FormCreate() {
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsMaximized);
  filling_ = true;
  // The marks follow the screen and are not among the saved settings.
  if (FScreen) SBLabels->setChecked(FScreen->LabelsVisible);
  TRegReader reg(SettingsKey());
  // A stored number outside the list falls back to the default: view 12 of 10 becomes
  // kPreviewViewPage, orientation 5 of 2 becomes 0.
  auto index = [](int v, int count, int fallback) { return v >= 0 && v < count ? v : fallback; };
  CBView->setCurrentIndex(index(reg.ReadInteger(QString::fromLatin1(Z8res::_KeyPrintView), kPreviewViewPage), 10, kPreviewViewPage));
  CBOrientation->setCurrentIndex(
      index(reg.ReadInteger(QString::fromLatin1(Z8res::_KeyPrintOrientation), 0), 2, 0));
  CBGrid->setCurrentIndex(index(reg.ReadInteger(QString::fromLatin1(Z8res::_KeyGridPrn), 2), 4, 2));
  SBScaleMV->setChecked(reg.ReadBool(QString::fromLatin1(Z8res::_KeyScaleKMV), false));
  // setChecked does not emit clicked, so SBScaleMVClick has not run and the flag is copied by
  // hand.
  scaleMVDown = SBScaleMV->isChecked();
  filling_ = false;
}

void TPreviewForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can be shown more than once; the first page is set up on the first show alone, while
  // the cursor call below runs each time.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  if (MainECGForm8) MainECGForm8->CursorToButton(SBPrint);
}

void TPreviewForm::FormShow() {
  // Marks, speed and grid are offered for these three page kinds; the scale button is for the
  // 12-lead page alone.
  const bool labels = FPageKind == PK_Leads12 || FPageKind == PK_SingleLead || FPageKind == PK_Complexes;
  SBLabels->setVisible(labels);
  SBScaleMV->setVisible(FPageKind == PK_Leads12);
  LabelSpeed->setVisible(labels);
  CBSpeed->setVisible(labels);
  LabelGrid->setVisible(labels);
  CBGrid->setVisible(labels);

  filling_ = true;
  if (FScreen) {
    if (FScreen->Grid->Visible) {
      // The screen decides whether there is a grid, the saved choice which one: a saved 1 or 3 is
      // kept, a saved 0 becomes 2. With the screen's grid off, the list is forced to 0.
      if (CBGrid->currentIndex() == 0) CBGrid->setCurrentIndex(2);
    } else {
      CBGrid->setCurrentIndex(0);
    }
    CBSpeed->setCurrentIndex(FScreen->SpeedIndex());
  }
  // The handlers were silent while the lists were filled, so the fields the drawing uses are taken
  // over here, before DrawPage.
  FGridMode = CBGrid->currentIndex();
  FOrientation = CBOrientation->currentIndex();
  filling_ = false;
  // Called directly, since CBViewChange ignored the index set in FormCreate.
  ApplyView(CBView->currentIndex());
  DrawPage(FPageKind);
}

void TPreviewForm::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
  {
    // The block ends the writer's life before the screen is told that the preview closed. The
    // values are those the controls show now, including a grid choice adjusted in FormShow.
    TRegWriter writer(SettingsKey());
    writer.WriteInteger(Z8res::_KeyPrintView, CBView->currentIndex());
    writer.WriteInteger(Z8res::_KeyPrintOrientation, CBOrientation->currentIndex());
    writer.WriteInteger(Z8res::_KeyGridPrn, CBGrid->currentIndex());
    writer.WriteBool(Z8res::_KeyScaleKMV, SBScaleMV->isChecked());
  }
  // handlers_ is null for windows opened without an analysis screen behind them.
  if (handlers_) handlers_->PreviewClosed();
}

// Draws nothing itself: updatePreview makes the box ask for its pages, and PaintRequested answers.
// Handlers pass the current FPageKind to redraw the same page with changed settings.
void TPreviewForm::DrawPage(int pageKind) {
  FPageKind = pageKind;
  PreviewBox1->updatePreview();
}

void TPreviewForm::PaintRequested(QPrinter* target) {
  // The target may be the box's printer or a short-lived one made for a PDF file, so the pointer
  // is held just for this call and cleared at the end.
  printer = target;
  // An old reason must go first, or SBPrintClick would report an earlier stop for a print that
  // went through.
  printStopped.clear();
  if (FEntry && FExamination) DrawPageKind(*this, FPageKind);
  printer = nullptr;
}

// --- The preview box ----------------------------------------------------------

void TPreviewForm::PreviewBox1PrinterPreviewChanged() { PreviewChanged(Bar(), printing_, filling_); }

// The order must match the fields of PreviewBar. Exit, print, next and previous share one type, so
// the compiler would not notice two of them swapped.
PreviewBar TPreviewForm::Bar() { return {this, PreviewBox1, SBExit, SBPrint, SBNextPage, SBPrevPage, CBView, StatusPanel1}; }

int TPreviewForm::ViewIndexOfBox() const { return PreviewViewIndex(*PreviewBox1); }

void TPreviewForm::ApplyView(int index) { ApplyPreviewView(*PreviewBox1, index); }

void TPreviewForm::CBViewChange(int index) {
  if (filling_) return;
  // Nothing to do when the box already has this zoom. A zoom missing from the list reads as -1, so
  // any choice then applies.
  if (index != ViewIndexOfBox()) ApplyView(index);
}

void TPreviewForm::SBNextPageClick() {
  StepPreviewPage(Bar(), 1);
  // The counter and the page buttons are read from the box, so they are refreshed after the step.
  PreviewBox1PrinterPreviewChanged();
}

void TPreviewForm::SBPrevPageClick() {
  StepPreviewPage(Bar(), -1);
  PreviewBox1PrinterPreviewChanged();
}

// --- Settings of the page -----------------------------------------------------

void TPreviewForm::CBOrientationChange(int index) {
  // FOrientation holds what was last drawn; choosing it again costs no redraw.
  if (filling_ || index == FOrientation) return;
  FOrientation = index;
  DrawPage(FPageKind);
}

void TPreviewForm::CBSpeedChange(int index) {
  if (filling_ || !FScreen || index == FScreen->SpeedIndex()) return;
  // The averaged-complex speed belongs to the print menu, which restores the screen afterwards.
  if (FPageKind == PK_Complexes || !handlers_)
    FScreen->SetSpeedIndex(index);
  else
    handlers_->CBSpeedChange(index);
  // The redraw comes after the screen has taken the new speed.
  DrawPage(FPageKind);
}

void TPreviewForm::CBGridChange(int index) {
  if (filling_) return;
  const bool wanted = index != 0;
  // GridExecute toggles, so it is called just when the screen differs from the choice: going from
  // grid 1 to 2 with the grid visible leaves the screen alone, going to 0 switches it off.
  if (handlers_ && FScreen && FScreen->Grid->Visible != wanted) handlers_->GridExecute();
  if (index != FGridMode) {
    FGridMode = index;
    DrawPage(FPageKind);
  }
}

void TPreviewForm::SBLabelsClick() {
  if (handlers_) handlers_->LabelsExecute();
  // Set after the toggle, so the screen's flag ends up equal to the button whatever state it
  // started from.
  if (FScreen) FScreen->LabelsVisible = SBLabels->isChecked();
  DrawPage(FPageKind);
}

void TPreviewForm::SBScaleMVClick() {
  scaleMVDown = SBScaleMV->isChecked();
  DrawPage(FPageKind);
}

void TPreviewForm::SBPrintClick() {
  PrintPreviewPages(
      this, previewPrinter_, *PreviewBox1,
      [this](bool printing) {
        // Locks Exit and Print during the print and frees them afterwards through PreviewChanged.
        printing_ = printing;
        PreviewBox1PrinterPreviewChanged();
      },
      [this] { return printStopped; });
  // A checkable button stays down after a click; it is released here whether the print ran,
  // stopped or was cancelled.
  SBPrint->setChecked(false);
}

// --- Keys and hints -----------------------------------------------------------

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  // The form also filters its own events, so a key is handled alike with the focus on the form or
  // on a control.
  return PreviewKeyEvent(Bar(), event) || QDialog::eventFilter(watched, event);
}

// Qt passes a control's status tip up to its window, so one handler here serves the whole bar.
bool TPreviewForm::event(QEvent* event) { return PreviewStatusTip(StatusPanel0, event) || QDialog::event(event); }

// The form lives on the stack: its destructor has saved the settings and told the screen before
// the caller gets the result.
int RunPreviewForm(PrintRequest request) {
  TPreviewForm form(request);
  return form.exec();
}
