#pragma once
// The two name dialogs of the settings dialog: a doctor's full name and a
// medical group's name. The caller sets the field, shows the dialog and, on OK,
// reads the field, which the dialog has already normalised or trimmed. They
// store nothing themselves.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TDoctorNameDlg : public QDialog {
 public:
  explicit TDoctorNameDlg(QWidget* owner);

  QLabel* Prompt;
  QLineEdit* DoctorNameEdit;
  QPushButton* SBOK;
  QPushButton* RxSBCancel;

  // Normalises the name; an empty result is refused and the dialog stays open.
  void SBOKClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;
};

class TMedGroupDlg : public QDialog {
 public:
  explicit TMedGroupDlg(QWidget* owner);

  QLabel* Prompt;
  QLineEdit* MedGroupNameEdit;
  QPushButton* SBOK;
  QPushButton* RxSBCancel;

  // Trims the name; an empty one is refused and the dialog stays open.
  void SBOKClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;
};
