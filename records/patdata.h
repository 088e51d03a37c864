#pragma once
// The patient card: the modal dialog in which the personal data of an
// examination's patient are entered or corrected. It edits a copy and writes
// it back into the examination only on OK with something changed; storing the
// patient in the archive is the caller's business.

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <set>
#include <string>

#include "model/person.h"

class Examination;
class QComboBox;
class QFormLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class QToolButton;
class QPushButton;

class TPatDataForm : public QDialog {
 public:
  explicit TPatDataForm(QWidget* owner);
  ~TPatDataForm() override;

  // Rows shown by the card state; focus to the first shown field.
  void ArrangeRows();
  void FillFromExamination(Examination* exam, bool fresh);
  // Compares the fields with the examination's patient; when any differs, the
  // examination takes the edited patient and `changed` is set.
  void WriteBack(Examination* exam);
  // The birth-date check run on leaving the field.
  void MaskEditBirthDateExit();
  void SBMoreClick();
  void SBLessClick();
  void SetCardState(int state);

  // " год", " года" or " лет" for an age in years.
  static QString YearsWord(double age);
  // The age label's text for an accepted age: "(21 год)".
  static QString AgeCaption(double age);

  double age = -1;
  int cardState = 0;
  QString placeholder;
  bool changed = false;
  std::set<int> visibleRows;
  double shownDate = 0;  // the date the age is counted to (STDate)
  // Asked on OK; false keeps the card open.
  std::function<bool()> beforeOk;
  // Given the patient as typed so far each time his name, sex or birth date
  // is settled, shortly after, outside any wait for the archive.
  std::function<void(const Patient& typed)> lookAhead;

  QLabel* STDate;
  QLabel* STTime;
  QLabel* RxClock1;
  QLineEdit* EditPrivateCode;
  QLineEdit* EditName;
  QLineEdit* MaskEditBirthDate;
  QToolButton* CalendarButton;
  QLabel* LabelYears;
  QRadioButton* RBFemale;
  QRadioButton* RBMale;
  QComboBox* ComboBoxCountry;
  QLineEdit* EditCity;
  QLineEdit* EditAddressLine1;
  QLineEdit* EditAddressLine2;
  QLineEdit* MaskEditPostalCode;
  QLineEdit* EditPhone1;
  QLineEdit* EditPhone2;
  QLineEdit* EditMobilePhone;
  QLineEdit* EditEMail;
  QPushButton* SBMore;
  QPushButton* SBLess;
  QPushButton* SBOk;
  QPushButton* SBCancel;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void EditNameExit();
  void FillCountries();
  QString SelectedCountryCode() const;
  QWidget* FirstField() const;
  bool EditKeyDown(QWidget* control, QKeyEvent* key);
  void ShowAgeError(const QString& text);
  void KeySettled();

  Patient patient_;  // the copy the card was filled from
  QFormLayout* form_;
  QTimer* clockTimer_;
  QTimer* lookAheadTimer_;
  std::array<QWidget*, 14> tabOrder_{};
  bool shownOnce_ = false;
  bool checking_ = false;
};

// Shows the card for `exam`'s patient modally; `fresh` on the first pass of the
// new-patient road. Returns the modal result (1 OK, 2 Cancel); `changed` is
// true only after OK with an edited patient.
int ShowPatDataForm(QWidget* owner, Examination* exam, bool fresh, bool& changed);
// The card of a stored patient that stores him itself on OK: `store` is given
// the examination's patient as typed and answers whether he was stored; when
// not, the card stays on screen with what was typed.
int ShowPatDataFormStoring(QWidget* owner, Examination* exam, bool& changed, const std::function<bool(Patient&)>& store);
// The same for the new-patient road's card, `fresh` as for ShowPatDataForm:
// `changed` is set before `store` is asked, so that the store sees it.
// `lookAhead`, where given, is the card's lookAhead.
int ShowPatDataFormStoring(QWidget* owner, Examination* exam, bool fresh, bool& changed,
                           const std::function<bool(Patient&)>& store,
                           const std::function<void(const Patient&)>& lookAhead = {});
