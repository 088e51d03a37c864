#pragma once
// The medical-groups editor: moves groups between the patient's list and the
// list of every other group of the archive, and stores the changed membership
// when the user confirms. Its "Настройка" button edits the archive's group list
// on the settings dialog's groups page.

#include <QDialog>
#include <QString>
#include <vector>

#include "model/person.h"

class QGroupBox;
class QListWidget;
class QPushButton;
class QToolButton;
class TZ8DataModule;

class TGroupsEditorForm : public QDialog {
 public:
  TGroupsEditorForm(QWidget* owner, TZ8DataModule& module);
  ~TGroupsEditorForm() override;

  // Fills both lists from the archive for the patient; drops unconfirmed moves.
  void Fill(int patientId);
  // The joined names of the patient's groups after OK; empty after Cancel.
  const QString& ResultText() const { return result_; }

  QGroupBox* GroupBox1;
  QListWidget* ListBoxSelected;
  QGroupBox* GroupBox2;
  QListWidget* ListBoxAll;
  QToolButton* SBRegisterAll;
  QToolButton* SBRegister;
  QToolButton* SBUnregister;
  QToolButton* SBUnregisterAll;
  QPushButton* SBSetup;
  QPushButton* SBOk;
  QPushButton* SBCancel;

  void SBOkClick();
  void SBSetupClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  // Moves the items of `from` (all, or the selected ones) to the end of `to`,
  // walking `from` from its last item to its first.
  void MoveItems(QListWidget* from, QListWidget* to, bool all);
  void UpdateActions();

  TZ8DataModule& module_;
  int patientId_ = 0;
  std::vector<MedicalGroup> loaded_;
  QString result_;
};

// Runs the editor for the patient; hands back the joined group names after OK
// (empty after Cancel) and returns the modal result.
int ShowGroupsEditor(QWidget* owner, TZ8DataModule& module, int patientId, QString& resultText);
