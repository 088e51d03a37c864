#pragma once
// The duplicate-patient dialog: the archived patients whose name stem, birth
// date and sex match the patient being registered (mode 0) or updated (mode 1).
// The user keeps the patient as a separate one, takes a listed patient instead,
// or cancels. Keeping the patient is the default; taking another patient when
// updating moves every examination to him, so it is confirmed first.

#include <QDialog>

#include "archive/archiveapi.h"

class QLabel;
class QPushButton;
class DataSetGrid;

class TPrecheckForm : public QDialog {
 public:
  // Shows `module.DataSetPrecheck`, which the caller has opened with at least one row.
  TPrecheckForm(QWidget* owner, TZ8DataModule& module, int mode);
  ~TPrecheckForm() override;

  QLabel* Label1;
  DataSetGrid* DBGridEh1;
  QPushButton* BBNew;       // modal result 1
  QPushButton* BBSelected;  // modal result 4
  QPushButton* BBClose;     // modal result 2

  static constexpr int kResultNew = 1;
  static constexpr int kResultCancel = 2;
  static constexpr int kResultSelected = 4;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  // Takes the highlighted patient; when updating, only after the user confirms the move.
  void ChooseSelected();

  TZ8DataModule& module_;
  int mode_;
};

// 0: keep the patient as new (or update him); -1: cancelled; else the PATIENT_ID
// of the highlighted row.
int ShowPrecheckForm(QWidget* owner, TZ8DataModule& module, int mode);

// The dialog as the data module reaches it.
class RecordsPrecheckDialog : public PrecheckDialog {
 public:
  explicit RecordsPrecheckDialog(QWidget* owner = nullptr) : owner_(owner) {}
  int ShowPrecheckForm(TZ8DataModule& module, int mode) override;

 private:
  QWidget* owner_;
};
