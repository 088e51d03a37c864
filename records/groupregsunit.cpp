/*
 * Edits which groups a patient belongs to by moving items between two lists, and stores only the
 * difference. Fill reads the archive into the lists and keeps the patient's groups in loaded_ as
 * the state to compare with. MoveItems changes nothing but the lists; SBOkClick then compares them
 * with loaded_, adds and removes memberships, and builds the text that ShowGroupsEditor hands
 * back.
 */
#include "records/groupregsunit.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "archive/z8datamodule.h"
#include "records/setup.h"
#include "resources/formtextids_records.h"

namespace R = FormText::Records;

namespace {

constexpr int kGroupsHelpContext = 102200;
constexpr int kSetupHelpContext = 106300;

bool Holds(const std::vector<MedicalGroup>& groups, int id) {
  return std::any_of(groups.begin(), groups.end(), [id](const MedicalGroup& g) { return g.id == id; });
}

// Creating the item with the list as parent appends it and makes the list its owner. The id
// travels with the item through every move, so SBOkClick does not depend on the names.
void AddItem(QListWidget* list, const MedicalGroup& g) {
  auto* item = new QListWidgetItem(QString::fromStdString(g.name), list);
  item->setData(Qt::UserRole, g.id);
}

}  // namespace

TGroupsEditorForm::TGroupsEditorForm(QWidget* owner, TZ8DataModule& module)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), module_(module) {
  setObjectName("GroupsEditorForm");
  setWindowTitle(FormStr(R::GroupsEditorCaption));
  setProperty("helpContext", kGroupsHelpContext);
  setMinimumSize(514, 312);

  auto list = [this](const char* name) {
    auto* l = new QListWidget(this);
    l->setObjectName(name);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // UpdateActions uses the four move buttons, which are created further down. That works because
    // the lists stay empty, and so report no selection, until Fill runs.
    connect(l, &QListWidget::itemSelectionChanged, this, &TGroupsEditorForm::UpdateActions);
    return l;
  };
  GroupBox1 = new QGroupBox(FormStr(R::GroupsOfPatient), this);
  GroupBox1->setObjectName("GroupBox1");
  ListBoxSelected = list("ListBoxSelected");
  (new QVBoxLayout(GroupBox1))->addWidget(ListBoxSelected);
  GroupBox2 = new QGroupBox(FormStr(R::GroupsAll), this);
  GroupBox2->setObjectName("GroupBox2");
  ListBoxAll = list("ListBoxAll");
  (new QVBoxLayout(GroupBox2))->addWidget(ListBoxAll);

  auto move = [this](const char* name, const char* text, int hint) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(QString::fromLatin1(text));
    // A hint of 0 stands for no tooltip.
    if (hint) b->setToolTip(FormStr(hint));
    b->setFixedSize(32, 26);
    return b;
  };
  SBRegisterAll = move("SBRegisterAll", "<<", R::RegisterAllHint);
  SBRegister = move("SBRegister", "<", R::RegisterHint);
  SBUnregister = move("SBUnregister", ">", R::UnregisterHint);
  SBUnregisterAll = move("SBUnregisterAll", ">>", 0);
  connect(SBRegisterAll, &QToolButton::clicked, this, [this] { MoveItems(ListBoxAll, ListBoxSelected, true); });
  connect(SBRegister, &QToolButton::clicked, this, [this] { MoveItems(ListBoxAll, ListBoxSelected, false); });
  connect(SBUnregister, &QToolButton::clicked, this, [this] { MoveItems(ListBoxSelected, ListBoxAll, false); });
  connect(SBUnregisterAll, &QToolButton::clicked, this, [this] { MoveItems(ListBoxSelected, ListBoxAll, true); });

  SBSetup = new QPushButton(FormStr(R::GroupsSetup), this);
  SBSetup->setObjectName("SBSetup");
  SBSetup->setToolTip(FormStr(R::GroupsSetupHint));
  SBSetup->setProperty("helpContext", kSetupHelpContext);
  SBOk = new QPushButton(FormStr(R::GroupsOk), this);
  SBOk->setObjectName("SBOk");
  SBOk->setToolTip(FormStr(R::GroupsOkHint));
  SBCancel = new QPushButton(FormStr(FormText::Cancel), this);
  SBCancel->setObjectName("SBCancel");
  SBCancel->setToolTip(FormStr(R::GroupsCancelHint));
  // An auto-default button would answer Enter itself while focused, and Enter is meant to press
  // SBOk through keyPressEvent.
  for (QPushButton* b : {SBSetup, SBOk, SBCancel}) b->setAutoDefault(false);
  connect(SBSetup, &QPushButton::clicked, this, &TGroupsEditorForm::SBSetupClick);
  connect(SBOk, &QPushButton::clicked, this, &TGroupsEditorForm::SBOkClick);
  connect(SBCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  auto* layout = new QVBoxLayout(this);
  auto* lists = new QHBoxLayout;
  lists->addWidget(GroupBox1, 1);
  auto* moves = new QVBoxLayout;
  moves->addStretch();
  for (QToolButton* b : {SBRegisterAll, SBRegister, SBUnregister, SBUnregisterAll}) moves->addWidget(b);
  moves->addStretch();
  lists->addLayout(moves);
  lists->addWidget(GroupBox2, 1);
  layout->addLayout(lists, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(SBSetup);
  buttons->addSpacing(12);
  buttons->addWidget(SBOk);
  buttons->addSpacing(12);
  buttons->addWidget(SBCancel);
  buttons->addStretch();
  layout->addLayout(buttons);

  // The default size is set first, so it stands when there is no main window to restore a
  // placement.
  resize(514, 312);
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsNormal);
}

// Saving in the destructor covers each way of closing, OK as well as Cancel.
TGroupsEditorForm::~TGroupsEditorForm() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
}

void TGroupsEditorForm::Fill(int patientId) {
  patientId_ = patientId;
  result_.clear();
  ListBoxSelected->clear();
  ListBoxAll->clear();
  const std::vector<MedicalGroup> all = module_.GetGroups();
  // Must be read together with the lists: SBOkClick takes it for the membership in the archive,
  // and an outdated copy would lead to wrong additions and removals.
  loaded_ = module_.GetGroupsForPatient(patientId);
  // Each group goes into one list only. With groups 1, 2 and 3 in the archive and the patient in
  // 2, this list gets 1 and 3 and the other gets 2.
  for (const MedicalGroup& g : all)
    if (!Holds(loaded_, g.id)) AddItem(ListBoxAll, g);
  for (const MedicalGroup& g : loaded_) AddItem(ListBoxSelected, g);
  UpdateActions();
}

void TGroupsEditorForm::MoveItems(QListWidget* from, QListWidget* to, bool all) {
  // Taking an item shifts the rows after it, so going backwards keeps the rows still to be visited
  // valid. It also reverses the order: moving A, B and C appends C, B, A.
  for (int i = from->count() - 1; i >= 0; --i) {
    QListWidgetItem* item = from->item(i);
    if (!all && !item->isSelected()) continue;
    // takeItem gives up the list's ownership, and addItem passes it to the other list; an item
    // left between the two would leak.
    QListWidgetItem* taken = from->takeItem(i);
    taken->setSelected(false);
    to->addItem(taken);
  }
  UpdateActions();
}

void TGroupsEditorForm::UpdateActions() {
  SBRegisterAll->setEnabled(ListBoxAll->count() > 0);
  SBRegister->setEnabled(ListBoxAll->count() > 0 && !ListBoxAll->selectedItems().isEmpty());
  SBUnregister->setEnabled(ListBoxSelected->count() > 0 && !ListBoxSelected->selectedItems().isEmpty());
  SBUnregisterAll->setEnabled(ListBoxSelected->count() > 0);
}

// Stores the difference from loaded_. If the patient was in 2 and 5 and the list now holds 5 and
// 7, group 7 is added, 2 is removed and 5 is left alone.
void TGroupsEditorForm::SBOkClick() {
  QStringList names;
  std::vector<int> chosen;
  for (int i = 0; i < ListBoxSelected->count(); ++i) {
    const QListWidgetItem* item = ListBoxSelected->item(i);
    const int id = item->data(Qt::UserRole).toInt();
    chosen.push_back(id);
    if (!Holds(loaded_, id)) module_.AddPatientToGroup(patientId_, id);
    names << item->text();
  }
  for (const MedicalGroup& g : loaded_)
    if (std::find(chosen.begin(), chosen.end(), g.id) == chosen.end()) module_.RemovePatientFromGroup(patientId_, g.id);
  // The names follow the order of the list, joined as "A, B"; ButtonGroupMoreClick shows this text
  // in its field.
  result_ = names.join(QStringLiteral(", "));
  done(mrOk);
}

void TGroupsEditorForm::SBSetupClick() {
  if (SetupDlg) SetupDlg->ShowPage(this, TSetupDlg::PageGroups);
  // Reloads whatever the result of the settings page, since the groups may have changed there.
  // Moves not yet confirmed are lost.
  Fill(patientId_);
}

// Sees only keys that the focused child has not consumed. Going through click() gives a key the
// same path as the mouse.
void TGroupsEditorForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: SBOk->click(); return;
    case Qt::Key_Escape: SBCancel->click(); return;
    default: QDialog::keyPressEvent(event);
  }
}

// Closing by the title bar arrives here and gives the same result as the Cancel button.
void TGroupsEditorForm::reject() { done(mrCancel); }

int ShowGroupsEditor(QWidget* owner, TZ8DataModule& module, int patientId, QString& resultText) {
  TGroupsEditorForm form(owner, module);
  form.Fill(patientId);
  const int result = form.exec();
  // Overwritten on Cancel too, so a caller has to test the result before using the text, as an
  // empty one can also mean that the patient has no groups.
  resultText = result == mrOk ? form.ResultText() : QString();
  return result;
}
