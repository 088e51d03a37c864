/*
 * Builds two modal name prompts and decides when each may close. Each constructor creates the
 * widgets, hands them to a shared layout helper and makes the dialog the event filter of the field
 * and both buttons, so key presses reach eventFilter before the control. Confirming cleans the
 * text in the field itself and ends with mrOk only if something is left; otherwise an error
 * appears and the field gets the focus back. Cancel, Escape and the window's close button all end
 * in done(mrCancel). The two dialogs differ in how they clean the text and in what Enter does.
 */
#include "records/namedialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/z8datamodule.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"

namespace R = FormText::Records;

namespace {

// Each number serves both as the dialog's helpContext property and as the help topic of its error
// message, so the two cannot drift apart.
constexpr int kDoctorHelp = 106200;
constexpr int kGroupHelp = 106300;

// Without a main form the static message is used instead, and the help topic is dropped there.
void ShowError(const QString& text, int helpContext) {
  if (MainECGForm8)
    MainECGForm8->ShowMessageDlg(text, mtError, helpContext, mbOK);
  else
    TMainECGForm8::ShowMessage(text);
}

// Prompt over the field over the two buttons.
void BuildNameDialog(QDialog* dialog, QLabel* prompt, QLineEdit* edit, QPushButton* ok, QPushButton* cancel) {
  // Constructing the layout on the dialog installs it there, and addLayout takes over the button
  // row, so neither is deleted by hand.
  auto* layout = new QVBoxLayout(dialog);
  prompt->setAlignment(Qt::AlignCenter);
  QFont bold = prompt->font();
  bold.setBold(true);
  prompt->setFont(bold);
  layout->addWidget(prompt);
  edit->setMinimumWidth(360);
  layout->addWidget(edit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch();
  layout->addLayout(buttons);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one of them; here Enter is decided by the event filters alone.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
}

}  // namespace

TDoctorNameDlg::TDoctorNameDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("DoctorNameDlg");
  setWindowTitle(FormStr(R::DoctorNameCaption));
  setProperty("helpContext", kDoctorHelp);
  Prompt = new QLabel(FormStr(R::DoctorNamePrompt), this);
  DoctorNameEdit = new QLineEdit(this);
  DoctorNameEdit->setObjectName("DoctorNameEdit");
  // The same 64 is passed to NormalizePersonName on OK, so change both together.
  DoctorNameEdit->setMaxLength(64);
  DoctorNameEdit->setToolTip(FormStr(R::DoctorNameHint));
  SBOK = new QPushButton(FormStr(FormText::Ok), this);
  SBOK->setObjectName("SBOK");
  SBOK->setToolTip(FormStr(R::DoctorNameOkHint));
  RxSBCancel = new QPushButton(FormStr(FormText::Cancel), this);
  RxSBCancel->setObjectName("RxSBCancel");
  RxSBCancel->setToolTip(FormStr(R::DoctorNameCancelHint));
  BuildNameDialog(this, Prompt, DoctorNameEdit, SBOK, RxSBCancel);
  connect(SBOK, &QPushButton::clicked, this, &TDoctorNameDlg::SBOKClick);
  connect(RxSBCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  // The dialog sees keys before its controls.
  for (QWidget* w : {static_cast<QWidget*>(DoctorNameEdit), static_cast<QWidget*>(SBOK),
                     static_cast<QWidget*>(RxSBCancel)})
    w->installEventFilter(this);
}

void TDoctorNameDlg::SBOKClick() {
  const std::string name = TZ8DataModule::NormalizePersonName(DoctorNameEdit->text().toStdString(), 64);
  // The normalised name goes back into the field before the test, because the field is what the
  // caller reads after mrOk.
  DoctorNameEdit->setText(QString::fromStdString(name));
  if (name.empty()) {
    ShowError(ResStr(Z8res::_InputDoctorName), kDoctorHelp);
    DoctorNameEdit->setFocus();
    return;
  }
  done(mrOk);
}

bool TDoctorNameDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Enter on Cancel still cancels; anywhere else it confirms.
      if (watched == RxSBCancel)
        done(mrCancel);
      else
        SBOKClick();
      // Returning true ends the key here; otherwise the control and then QDialog would handle the
      // same Enter again.
      return true;
    }
    if (key == Qt::Key_Escape) {
      done(mrCancel);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// QDialog calls this for the window's close button. Its own version would end with Rejected, which
// is 0, where callers expect mrCancel.
void TDoctorNameDlg::reject() { done(mrCancel); }

TMedGroupDlg::TMedGroupDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("MedGroupDlg");
  setWindowTitle(FormStr(R::MedGroupCaption));
  setProperty("helpContext", kGroupHelp);
  Prompt = new QLabel(FormStr(R::MedGroupPrompt), this);
  MedGroupNameEdit = new QLineEdit(this);
  MedGroupNameEdit->setObjectName("MedGroupNameEdit");
  MedGroupNameEdit->setMaxLength(45);
  MedGroupNameEdit->setToolTip(FormStr(R::MedGroupNameHint));
  SBOK = new QPushButton(FormStr(FormText::Ok), this);
  SBOK->setObjectName("SBOK");
  SBOK->setToolTip(FormStr(R::MedGroupOkHint));
  RxSBCancel = new QPushButton(FormStr(FormText::Cancel), this);
  RxSBCancel->setObjectName("RxSBCancel");
  RxSBCancel->setToolTip(FormStr(R::MedGroupCancelHint));
  BuildNameDialog(this, Prompt, MedGroupNameEdit, SBOK, RxSBCancel);
  connect(SBOK, &QPushButton::clicked, this, &TMedGroupDlg::SBOKClick);
  connect(RxSBCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  for (QWidget* w : {static_cast<QWidget*>(MedGroupNameEdit), static_cast<QWidget*>(SBOK),
                     static_cast<QWidget*>(RxSBCancel)})
    w->installEventFilter(this);
}

void TMedGroupDlg::SBOKClick() {
  // A field of three blanks becomes empty and is refused below, while "  North " is kept as
  // "North".
  MedGroupNameEdit->setText(MedGroupNameEdit->text().trimmed());
  if (MedGroupNameEdit->text().isEmpty()) {
    ShowError(ResStr(Z8res::_InputMedGrName), kGroupHelp);
    MedGroupNameEdit->setFocus();
    return;
  }
  done(mrOk);
}

// Enter in the field only moves to OK, so confirming from the keyboard takes two presses: one to
// leave the field, one to click. Escape is tested first and therefore works from all three
// controls.
bool TMedGroupDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
      done(mrCancel);
      return true;
    }
    if (watched == MedGroupNameEdit) {
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down) {
        SBOK->setFocus();
        return true;
      }
      if (key == Qt::Key_Up) return true;  // nothing comes before the field
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // click() runs the slot connected to the focused button, so Enter on OK still passes the
      // empty-name check and Enter on Cancel cancels.
      if (auto* button = qobject_cast<QPushButton*>(watched)) button->click();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TMedGroupDlg::reject() { done(mrCancel); }
