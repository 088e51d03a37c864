#pragma once
// The examination data window: the current blood pressure, the length of the
// single-lead rhythm recording (2 or 5 minutes), the examining doctor, the
// patient's medical groups, the diagnosis and the comment of an examination.
// It writes back into the examination only on OK and only what differs.
//
// Results: 1 go on, 2 step back to the previous window, 3 leave the road.

#include <QDialog>
#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class Examination;
class DataEntryKeys;

class TExamDataForm : public QDialog {
 public:
  explicit TExamDataForm(QWidget* owner);

  // Reads the examination into the window; `fresh` only on the first pass of
  // the new-patient road.
  void FillFromExamination(Examination* exam, bool fresh);
  // Stores what differs into the examination (after OK); sets and returns `changed`.
  bool WriteBack();

  // Recording lengths in samples at 1000 Hz.
  static constexpr int kTwoMinutes = 120000;
  static constexpr int kFiveMinutes = 300000;
  static constexpr int kModalBack = 2;
  static constexpr int kModalLeave = 3;

  QLabel* STDate;
  QLabel* STTime;
  QLabel* RxClock1;
  QLineEdit* EditAPSyst;
  QLineEdit* EditAPDiast;
  QGroupBox* GroupBoxDur;
  QRadioButton* RB2min;
  QRadioButton* RB5min;
  QLineEdit* EditDoctor;
  QPushButton* ButtonDoctorMore;
  QLineEdit* EditGroup;
  QPushButton* ButtonGroupMore;
  QLineEdit* EditDiagnose;
  QLineEdit* EditComments;
  QPushButton* BitBtnOK;
  QPushButton* SBEscape;
  QPushButton* SBCancel;

  // Window state.
  int systolic;   // mm Hg or NotDefined
  int diastolic;  // mm Hg or NotDefined
  int duration = kTwoMinutes;
  char leadSystem = 'S';
  std::string doctorName;
  std::string groupNames;
  std::string diagnose;
  std::string comment;
  int patientId = 0;
  bool changed = false;

  // The checks of leaving a pressure field; false when the value was refused
  // (the message is shown and the field has the focus again).
  bool EditAPSystExit();
  bool EditAPDiastExit();
  // The completeness check of entering OK; false when one half of the pair is missing.
  bool BitBtnOkEnter();
  void ButtonDoctorMoreClick();
  void ButtonGroupMoreClick();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void reject() override;

 private:
  bool CheckPressure(QLineEdit* edit, bool systolicField, bool checkOrder);
  // OK by button or Ctrl+Enter: every check again, and closing only when all pass.
  void Confirm();
  void ShowError(const QString& text);
  bool DurationLocked() const;

  Examination* exam_ = nullptr;
  DataEntryKeys* keys_;
  QTimer* clock_;
  bool checking_ = false;
};

// Runs the window on the examination: 1 (OK), 2 (back) or 3 (leave). `changed`
// tells whether OK changed the examination.
int ShowExamDataForm(QWidget* owner, Examination* exam, bool fresh, bool& changed);
