/*
 * Shows a modal dialog with a picture of the chest and a lamp at each electrode, red where Faults
 * marks it and green elsewhere. RunElectrodesForm() sets the examination, centres the form and
 * runs it; the chest widget passes its paint events back to ChestPaint(), which picks picture and
 * positions by the lead system. The form's placement is restored when it is built and saved when
 * it is destroyed.
 */
#include "recording/electrodes.h"

#include <QFrame>
#include <QPainter>
#include <QPushButton>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/windowplacement.h"
#include "model/examination.h"
#include "recording/programpictures.h"
#include "resources/formtextids_recording.h"

TElectrodesForm* ElectrodesForm = nullptr;

namespace {

constexpr int kElectrodesDlgHelpContext = 102300;

class ChestBox : public QWidget {
 public:
  ChestBox(TElectrodesForm* form, QWidget* parent) : QWidget(parent), form_(form) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    form_->ChestPaint(p);
  }

 private:
  TElectrodesForm* form_;
};

}  // namespace

// Top left corners of the lamps, in pixels of the chest picture. The index is also the index into
// Faults, so the order must match on both sides.
const std::array<QPoint, 10> TElectrodesForm::kStdPositions = {
    QPoint(37, 108), QPoint(199, 108), QPoint(193, 175), QPoint(104, 105), QPoint(127, 105),
    QPoint(139, 116), QPoint(157, 121), QPoint(176, 121), QPoint(190, 121), QPoint(47, 177)};
const std::array<QPoint, 6> TElectrodesForm::kNehbPositions = {QPoint(102, 77), QPoint(183, 104), QPoint(153, 112),
                                                               QPoint(151, 69), QPoint(180, 149), QPoint(47, 176)};

TElectrodesForm::TElectrodesForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("ElectrodesForm"));
  setWindowTitle(FormStr(FormText::Recording::ElectrodesCaption));
  setProperty("helpContext", kElectrodesDlgHelpContext);
  setWindowOpacity(1.0);
  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Sunken);
  Panel1->setLineWidth(2);
  Chest = new ChestBox(this, Panel1);
  Chest->setObjectName(QStringLiteral("Chest"));
  Chest->setToolTip(FormStr(FormText::Recording::ElectrodesChestHint));
  SBOK = new QPushButton(FormStr(FormText::Ok), this);
  SBOK->setObjectName(QStringLiteral("SBOK"));
  SBOK->setToolTip(FormStr(FormText::Recording::ElectrodesOkHint));
  SBOK->setDefault(true);  // Enter closes with OK, Esc (the dialog's own) with Cancel
  connect(SBOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  // Comes last, because it lays out the panel, the chest and the button made above.
  FormCreate();
}

// The placement is saved here, while the window and its children still exist.
TElectrodesForm::~TElectrodesForm() { FormDestroy(); }

void TElectrodesForm::FormCreate() {
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsNormal);
  chestStd_ = ProgramBitmap(QStringLiteral("CHEST_STD"));
  chestNehb_ = ProgramBitmap(QStringLiteral("CHEST_NEHB"));
  redLed_ = ProgramBitmap(QStringLiteral("RED_LED"));
  greenLed_ = ProgramBitmap(QStringLiteral("GREEN_LED"));
  // The 4 pixels are the panel's frame, 2 on each side, which is why the chest starts at (2, 2).
  // The standard picture sets the size for both lead systems.
  const int panelW = chestStd_.width() + 4;
  const int panelH = chestStd_.height() + 4;
  const int buttonH = SBOK->sizeHint().height();
  Panel1->setGeometry(15, 0, panelW, panelH);
  Chest->setGeometry(2, 2, chestStd_.width(), chestStd_.height());
  // With a button 20 pixels high, 80 lie below the panel: a gap of 28, the button, then 32.
  setFixedSize(panelW + 30, panelH + 4 * buttonH);
  SBOK->setGeometry((width() - SBOK->sizeHint().width()) / 2, static_cast<int>(panelH + 1.4 * buttonH),
                    SBOK->sizeHint().width(), buttonH);
}

void TElectrodesForm::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
}

void TElectrodesForm::ChestPaint(QPainter& painter) {
  // Without an examination the standard picture is shown.
  const bool standard = !exam || exam->leadSystem == 'S';
  painter.drawPixmap(0, 0, standard ? chestStd_ : chestNehb_);
  // The counts must equal the lengths of the two position tables, which the loop indexes.
  const int count = standard ? 10 : 6;
  for (int i = 0; i < count; ++i) {
    const QPoint at = standard ? kStdPositions[static_cast<std::size_t>(i)] : kNehbPositions[static_cast<std::size_t>(i)];
    painter.drawPixmap(at, Faults[static_cast<std::size_t>(i)] ? redLed_ : greenLed_);
  }
}

// Esc ends here too, so that exec() returns the program's own cancel code.
void TElectrodesForm::reject() { done(mrCancel); }

int RunElectrodesForm(TElectrodesForm* form, Examination* exam) {
  if (!form) return mrCancel;
  form->exam = exam;
  // Only schedules the repaint, which exec() then carries out with the new lead system and current
  // faults.
  form->Chest->update();
  // Gives the top left corner that centres the form: an area centre of (959, 539) less a form
  // centre of (141, 149) is (818, 390).
  PlaceWithinScreen(form, AvailableAreaOf(form).center() - form->rect().center(), form->size());
  return form->exec();
}
