/*
 * Shows the data module's list of matching patients and turns the user's answer into a single
 * number. The constructor binds the grid to the module's data set, the buttons and keys end the
 * dialog with one of three modal results, and the free function ShowPrecheckForm translates that
 * result for its caller. The current row of the data set is the shared state: ChooseSelected needs
 * one, and the patient's id is read from it once the dialog has ended.
 */
#include "records/precheckunit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/z8datamodule.h"
#include "records/datasetgrid.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"

namespace R = FormText::Records;

namespace {

// Only the first letter counts, after trimming and upper-casing: " male" becomes "MALE" and gives
// the SexMale text. A value starting with neither letter is shown trimmed and in capitals.
QString SexText(const FieldValue& value) {
  const QString sex = FieldText(value).trimmed().toUpper();
  if (sex.startsWith('M')) return FormStr(R::SexMale);
  if (sex.startsWith('F')) return FormStr(R::SexFemale);
  return sex;
}

}  // namespace

TPrecheckForm::TPrecheckForm(QWidget* owner, TZ8DataModule& module, int mode)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      module_(module),
      mode_(mode) {
  setObjectName("PrecheckForm");
  setWindowTitle(FormStr(R::PrecheckCaption));

  const bool update = mode == 1;
  Label1 = new QLabel(ResStr(update ? Z8res::_UpdateLabelCaption : Z8res::_RegisterLabelCaption), this);
  Label1->setObjectName("Label1");
  Label1->setAlignment(Qt::AlignCenter);
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);

  DBGridEh1 = new DataSetGrid(
      {
          {Z8res::_arg_Name, FormStr(R::PrecheckColumnName), 262},
          {"BIRTHDATE", FormStr(R::PrecheckColumnBirthDate), 93},
          {"SEX", FormStr(R::PrecheckColumnSex), 74, Qt::AlignCenter, SexText},
          {"PRIVATE_CODE", FormStr(R::PrecheckColumnCode), 81},
      },
      this);
  DBGridEh1->setObjectName("DBGridEh1");
  DBGridEh1->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  DBGridEh1->horizontalHeader()->setStretchLastSection(true);
  DBGridEh1->setMinimumSize(DBGridEh1->horizontalHeader()->length() + 24, 150);
  // The filter gets Return before the grid does, so that the key takes the highlighted patient.
  DBGridEh1->installEventFilter(this);
  connect(DBGridEh1, &QAbstractItemView::doubleClicked, this, [this] { ChooseSelected(); });

  BBNew = new QPushButton(ResStr(update ? Z8res::_UpdateButton1Caption : Z8res::_RegisterButton1Caption), this);
  BBNew->setObjectName("BBNew");
  BBNew->setToolTip(ResStr(update ? Z8res::_UpdateButton1Hint : Z8res::_RegisterButton1Hint));
  BBSelected = new QPushButton(ResStr(update ? Z8res::_UpdateButton2Caption : Z8res::_RegisterButton2Caption), this);
  BBSelected->setObjectName("BBSelected");
  BBSelected->setToolTip(ResStr(update ? Z8res::_UpdateButton2Hint : Z8res::_RegisterButton2Hint));
  BBClose = new QPushButton(FormStr(FormText::Cancel), this);
  BBClose->setObjectName("BBClose");
  BBClose->setToolTip(FormStr(R::PrecheckCancelHint));
  // Keeping the patient apart is the choice that cannot join two people's records.
  BBNew->setDefault(true);
  // A push button in a QDialog is auto-default and takes over the default when focused; with that
  // switched off here, BBNew stays the default.
  BBSelected->setAutoDefault(false);
  BBClose->setAutoDefault(false);
  connect(BBNew, &QPushButton::clicked, this, [this] { done(kResultNew); });
  connect(BBSelected, &QPushButton::clicked, this, [this] { ChooseSelected(); });
  connect(BBClose, &QPushButton::clicked, this, [this] { done(kResultCancel); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(DBGridEh1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BBNew);
  buttons->addWidget(BBSelected);
  buttons->addWidget(BBClose);
  buttons->addStretch();
  layout->addLayout(buttons);

  if (!module_.DataSetPrecheck.Active()) module_.DataSetPrecheck.Open();
  DBGridEh1->Attach(&module_.DataSetPrecheck);
  if (module_.DataSetPrecheck.RecNo() < 0) module_.DataSetPrecheck.First();
}

// The data set belongs to the module and outlives the dialog, so the grid lets go of it before
// being destroyed.
TPrecheckForm::~TPrecheckForm() { DBGridEh1->Detach(); }

void TPrecheckForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // With the focus in the grid, Return would take the highlighted patient; on BBNew it keeps him
  // apart.
  BBNew->setFocus();
}

void TPrecheckForm::ChooseSelected() {
  BrowseDataSet& set = module_.DataSetPrecheck;
  if (set.RecNo() < 0) return;
  if (mode_ == 1) {
    const QString text = FormStr(R::PrecheckMergeConfirm).arg(QString::fromStdString(set.AsString(Z8res::_arg_Name)));
    // Without the main window nobody can be asked, which counts as No: an update then ends in no
    // merge.
    const int answer = MainECGForm8 ? MainECGForm8->ShowMessageDlg(text, mtConfirmation, 0, mbYesNo) : mrNo;
    if (answer != mrYes) return;
  }
  done(kResultSelected);
}

bool TPrecheckForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == DBGridEh1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      ChooseSelected();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TPrecheckForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    done(kResultCancel);
    return;
  }
  QDialog::keyPressEvent(event);
}

// The window's close button leads here too; QDialog's own reject() would end with Rejected, 0,
// instead of kResultCancel.
void TPrecheckForm::reject() { done(kResultCancel); }

int ShowPrecheckForm(QWidget* owner, TZ8DataModule& module, int mode) {
  int result = 0;
  int patientId = 0;
  {
    TPrecheckForm form(owner, module, mode);
    result = form.exec();
    patientId = static_cast<int>(module.DataSetPrecheck.AsInteger(Z8res::_arg_PATIENT_ID));
  }
  // Modal 1 becomes 0, modal 2 and QDialog's 0 become -1, and modal 4 gives the id read above, say
  // 57.
  if (result == TPrecheckForm::kResultNew) return 0;
  if (result == TPrecheckForm::kResultCancel || result == QDialog::Rejected) return -1;
  return patientId;
}

int RecordsPrecheckDialog::ShowPrecheckForm(TZ8DataModule& module, int mode) {
  // The leading :: is needed: inside the class the bare name finds the member, which takes no
  // owner.
  return ::ShowPrecheckForm(owner_ ? owner_ : MainECGForm8, module, mode);
}
