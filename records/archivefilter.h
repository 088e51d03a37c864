#pragma once
// The archive filter: the criteria that narrow the archive window's patient list
// and the examination lists under it, the modal window that edits them, and the
// builders that turn them into conditions for the data module's selects.
//
// A condition is SQL text with `:NAME` placeholders and the values bound to them
// (SqlCondition): what the user typed never becomes statement text. Substrings
// are matched with LIKE and an escape character, so "%", "_" and "\" typed by the
// user stand for themselves; dates are bound as dates and compared by whole day.

#include <QDialog>
#include <string>
#include <vector>

#include "archive/browsedataset.h"

class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// Selection criteria of the patient list. Dates are whole day numbers (days
// since 30-12-1899); 0, an empty text or an empty list is no criterion.
struct PatientFilter {
  char Sex = 0;  // 'M', 'F'; 0 any sex
  double ExamFrom = 0;
  double ExamTo = 0;
  double BirthFrom = 0;
  double BirthTo = 0;
  std::vector<int> GroupIds;
  // The group-membership period is edited and described but narrows nothing.
  double GroupFrom = 0;
  double GroupTo = 0;
  std::vector<int> DoctorIds;
  std::string CityText;        // UTF-8, substring of the city
  std::string AddressText;     // substring of address line 1
  std::string PostalCodeText;  // substring of the postal code
  std::string PhoneText;       // substring of phone 1
};

// The examination period of the examination lists, filled from the same two
// edits as PatientFilter::ExamFrom and ExamTo.
struct ExamDateFilter {
  double DateFrom = 0;
  double DateTo = 0;
};

// The condition on the patients select; `prefix` qualifies the patient id of
// the sub-selects ("P."). Empty when no criterion is set.
SqlCondition BuildPatientWhere(const PatientFilter& filter, const std::string& prefix);
// The condition on the examination selects; `prefix` qualifies the entry's
// creation date ("EN."). Empty when neither date is set.
SqlCondition BuildExamDateWhere(const ExamDateFilter& dates, const std::string& prefix);

// Text for a LIKE pattern with the escape character "\": "%", "_" and "\"
// each stand for themselves.
std::string EscapeLikePattern(const std::string& text);

class TArchiveFilterForm : public QDialog {
 public:
  explicit TArchiveFilterForm(QWidget* owner);

  // Fills the window from the criteria; the group and doctor lists come from
  // the data module (empty when it is not connected).
  void LoadFilter(const PatientFilter& filter);
  // Writes the window's criteria into both records.
  void StoreFilter(PatientFilter& filter, ExamDateFilter& examDates) const;
  // The date as "dd-mm-yyyy", or the empty mask when its whole part is 0.
  static void SetDateText(double date, QLineEdit* edit);
  // Closes with OK when every date edit holds the empty mask or a valid date;
  // otherwise tells the user, puts the focus on the faulty edit and stays open.
  void Apply();

  QGroupBox* RadioGroupGender;
  QRadioButton* RadioMale;
  QRadioButton* RadioFemale;
  QRadioButton* RadioAny;
  QGroupBox* GroupBoxExamPeriod;
  QLineEdit* MaskEditMDS;
  QLineEdit* MaskEditMDE;
  QGroupBox* GroupBoxGroups;
  QListWidget* CheckListBoxGroups;
  QLineEdit* MaskEditGDS;
  QLineEdit* MaskEditGDE;
  QGroupBox* GroupBoxDoctor;
  QListWidget* CheckListBoxDoctors;
  QGroupBox* GroupBoxBornPeriod;
  QLineEdit* MaskEditBDS;
  QLineEdit* MaskEditBDE;
  QGroupBox* GroupBoxAddress;
  QLineEdit* MaskEditCity;
  QLineEdit* MaskEditAddress;
  QLineEdit* MaskEditIndex;
  QLineEdit* MaskEditPhone;
  QPushButton* SBFilter;
  QPushButton* SBClose;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<QLineEdit*> DateEdits() const;
};

// Shows the filter window over `owner`, filled from the criteria. On OK both
// records take the window's criteria and the result is true; on Cancel neither
// changes.
bool ExecuteArchiveFilter(QWidget* owner, PatientFilter& filter, ExamDateFilter& examDates);
