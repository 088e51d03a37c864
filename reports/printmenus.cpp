/*
 * Builds the two print menus and runs them modally. A run function creates its form on the stack,
 * RunMenu fills the form's fields and executes it, and the show event enables the buttons those
 * fields allow. A click packs the same fields into a PrintRequest, hands it to runPreview and then
 * releases the button, leaving the menu open for another report. The speed and amplitude steps of
 * the complexes travel further: from the surface into the form and, once exec returns, through the
 * references to the caller.
 */
#include "reports/printmenus.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/windowplacement.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_reports.h"

namespace R = FormText::Reports;

TPrintMenuForm::TPrintMenuForm(QWidget* owner, const char* name, int helpContext) : QDialog(owner) {
  setObjectName(QString::fromLatin1(name));
  setWindowTitle(FormStr(R::MenuCaption));
  setProperty("helpContext", helpContext);
  setMinimumSize(442, 310);
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(FormStr(R::MenuLabel), this);
  Label1->setAlignment(Qt::AlignCenter);
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  layout->addWidget(Label1);
  auto* bevel = new QFrame(this);
  bevel->setFrameShape(QFrame::Panel);
  bevel->setFrameShadow(QFrame::Raised);
  auto* bevelLayout = new QVBoxLayout(bevel);
  bevelLayout->setAlignment(Qt::AlignHCenter);
  // AddButton parents its buttons to this frame and adds them to its layout, so both must exist
  // before a derived constructor adds the first one.
  bevel_ = bevel;
  layout->addWidget(bevel, 1);
  CancelBitBtn = new QPushButton(FormStr(R::MenuExit), this);
  CancelBitBtn->setObjectName(QStringLiteral("CancelBitBtn"));
  CancelBitBtn->setToolTip(FormStr(R::MenuExitHint));
  CancelBitBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  // The report buttons never call done, so a user can print several reports before leaving here.
  connect(CancelBitBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(CancelBitBtn);
  bottom->addStretch(1);
  layout->addLayout(bottom);
}

QToolButton* TPrintMenuForm::AddButton(const char* name, int caption, int hint) {
  auto* b = new QToolButton(bevel_);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(FormStr(caption));
  b->setToolTip(FormStr(hint));
  b->setStatusTip(FormStr(hint));
  b->setMinimumSize(160, 25);
  b->setCheckable(true);  // down while its window is up
  bevel_->layout()->addWidget(b);
  // The first button added is the one the cursor is put on at showing, so the order of the
  // AddButton calls matters.
  if (!first_) first_ = b;
  return b;
}

// The third button needs only result 1; the conclusion also needs a nonzero done_. With result 1
// and done_ 0 the third is enabled and the conclusion is not; with any other result both are
// disabled.
void TPrintMenuForm::EnableByMeasurement(QToolButton* conclusion, QToolButton* third) {
  const bool measured = result == 1;
  conclusion->setEnabled(measured && done_ != 0);
  third->setEnabled(measured);
}

PrintRequest TPrintMenuForm::Request(int pageKind, int entry) const {
  PrintRequest r;
  // The request names the menu itself as owner; the cast is needed because this method is const
  // and the field takes a non-const pointer.
  r.owner = const_cast<TPrintMenuForm*>(this);
  r.examination = examination;
  r.entryIndex = entry;
  r.screen = surface;
  r.complexes = complexes;
  r.pageKind = pageKind;
  r.handlers = handlers;
  return r;
}

void TPrintMenuForm::AfterPreview(QToolButton* button) {
  // The click itself checked the button, so it has to be unchecked here or it would stay down
  // after its window has closed.
  button->setChecked(false);
  if (MainECGForm8) MainECGForm8->CursorToButton(button);
}

void TPrintMenuForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Half the window's size is taken from the centre of the available area to get the top left
  // corner: for a centre of (960, 520) and a 442 x 310 window this gives (740, 366).
  PlaceWithinScreen(this, AvailableAreaOf(this).center() - rect().center(), size());
  if (MainECGForm8 && first_) MainECGForm8->CursorToButton(first_);
}

// --- Single lead --------------------------------------------------------------

TPrint1Form::TPrint1Form(QWidget* owner) : TPrintMenuForm(owner, "Print1Form", 103920) {
  SBLead1 = AddButton("SBLead1", R::SBLead1, R::SBLead1Hint);
  SBConclusion = AddButton("SBConclusion", R::SBConclusion, R::SBConclusion1Hint);
  SBCharts = AddButton("SBCharts", R::SBCharts, R::SBChartsHint);
  connect(SBLead1, &QToolButton::clicked, this, [this] { SBLead1Click(); });
  connect(SBConclusion, &QToolButton::clicked, this, [this] { SBConclusionClick(); });
  connect(SBCharts, &QToolButton::clicked, this, [this] { SBChartsClick(); });
}

void TPrint1Form::showEvent(QShowEvent* event) {
  // Done at showing and not in the constructor, because RunMenu sets result and done_ only after
  // the form is built.
  EnableByMeasurement(SBConclusion, SBCharts);
  TPrintMenuForm::showEvent(event);
}

void TPrint1Form::SBLead1Click() {
  runPreview(Request(PK_SingleLead, entryIndex));
  AfterPreview(SBLead1);
}

void TPrint1Form::SBConclusionClick() {
  runPreview(Request(PK_Conclusion, entryIndex));
  AfterPreview(SBConclusion);
}

void TPrint1Form::SBChartsClick() {
  // The charts go through the handlers instead of runPreview; without handlers the click only
  // releases the button.
  if (handlers) handlers->ShowChartsToPrint(this);
  AfterPreview(SBCharts);
}

// --- 12 leads -----------------------------------------------------------------

TPrint12Form::TPrint12Form(QWidget* owner) : TPrintMenuForm(owner, "Print12Form", 103300) {
  SBLeads12 = AddButton("SBLeads12", R::SBLeads12, R::SBLeads12Hint);
  SBConclusion = AddButton("SBConclusion", R::SBConclusion, R::SBConclusion12Hint);
  SBComplexes = AddButton("SBComplexes", R::SBComplexes, R::SBComplexesHint);
  connect(SBLeads12, &QToolButton::clicked, this, [this] { SBLeads12Click(); });
  connect(SBConclusion, &QToolButton::clicked, this, [this] { SBConclusionClick(); });
  connect(SBComplexes, &QToolButton::clicked, this, [this] { SBComplexesClick(); });
}

void TPrint12Form::showEvent(QShowEvent* event) {
  EnableByMeasurement(SBConclusion, SBComplexes);
  TPrintMenuForm::showEvent(event);
}

void TPrint12Form::SBLeads12Click() {
  runPreview(Request(PK_Leads12, 0));
  if (handlers) handlers->RepaintScreen();
  AfterPreview(SBLeads12);
}

void TPrint12Form::SBConclusionClick() {
  runPreview(Request(PK_Conclusion, 0));
  if (handlers) handlers->RepaintScreen();
  AfterPreview(SBConclusion);
}

void TPrint12Form::SBComplexesClick() {
  if (surface) {
    // The surface is lent to the preview with the complexes' own steps, so the screen's steps are
    // kept here. With the screen at 1 and 3 and the complexes at 4 and 0, the preview starts from
    // 4 and 0, and the surface returns to 1 and 3 afterwards.
    const int speed = surface->SpeedIndex(), amplitude = surface->AmplitudeIndex();
    surface->SetAmplitudeIndex(complexesAmplitudeIndex);
    surface->SetSpeedIndex(complexesSpeedIndex);
    runPreview(Request(PK_Complexes, 0));
    // Steps changed during the preview are read back before the screen's are restored; in the
    // other order the complexes would take over the screen's steps.
    complexesSpeedIndex = surface->SpeedIndex();
    complexesAmplitudeIndex = surface->AmplitudeIndex();
    surface->SetSpeedIndex(speed);
    surface->SetAmplitudeIndex(amplitude);
  } else {
    runPreview(Request(PK_Complexes, 0));
  }
  // Repainting comes after the restore, so the screen is drawn with its own steps again.
  if (handlers) handlers->RepaintScreen();
  AfterPreview(SBComplexes);
}

// --- Run functions ------------------------------------------------------------

namespace {
// A template, so one body serves both forms while each run function keeps its own form type.
template <class Form>
int RunMenu(Form& form, Examination* examination, int entryIndex, TSigScreen* screen, Signal* complexes,
            int result, int done, int& speedIndex, int& amplitudeIndex, PrintScreenHandlers* handlers) {
  form.examination = examination;
  form.entryIndex = entryIndex;
  form.surface = screen;
  form.complexes = complexes;
  form.result = result;
  form.done_ = done;
  form.complexesSpeedIndex = speedIndex;
  form.complexesAmplitudeIndex = amplitudeIndex;
  form.handlers = handlers;
  const int modalResult = form.exec();
  // Copied back whatever the modal result is, so leaving by Exit keeps the steps last used for the
  // complexes.
  speedIndex = form.complexesSpeedIndex;
  amplitudeIndex = form.complexesAmplitudeIndex;
  return modalResult;
}
}  // namespace

int RunPrint1Form(QWidget* owner, Examination* examination, int entryIndex, TSigScreen* screen,
                  Signal* complexes, int result, int done, int& complexesSpeedIndex,
                  int& complexesAmplitudeIndex, PrintScreenHandlers* handlers) {
  TPrint1Form form(owner);
  return RunMenu(form, examination, entryIndex, screen, complexes, result, done, complexesSpeedIndex,
                 complexesAmplitudeIndex, handlers);
}

int RunPrint12Form(QWidget* owner, Examination* examination, TSigScreen* screen, Signal* complexes,
                   int result, int done, int& complexesSpeedIndex, int& complexesAmplitudeIndex,
                   PrintScreenHandlers* handlers) {
  TPrint12Form form(owner);
  return RunMenu(form, examination, 0, screen, complexes, result, done, complexesSpeedIndex,
                 complexesAmplitudeIndex, handlers);
}
