/*
 * Turns the archive window's filter criteria into SQL conditions and runs the modal window where
 * the user edits them. The two builder functions pass one condition builder through small helpers;
 * a helper whose criterion is unset adds nothing, and values travel as bound parameters beside the
 * text. The window works in a fixed order: it is filled from the criteria, shown, checked when the
 * user applies, and read back after an OK. The date check has to come before the reading back,
 * because an unreadable date would be stored as 0, which means no criterion. Group and doctor ids
 * travel through the check lists as item data.
 */
#include "records/archivefilter.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "resources/formtextids_archivefilter.h"
#include "resources/z8res.h"

namespace F = FormText::ArchiveFilter;

// ---- Conditions ------------------------------------------------------------------

std::string EscapeLikePattern(const std::string& text) {
  // The backslash is escaped too, or one typed by the user would act on the character after it.
  // For example 50%_a becomes 50\%\_a. The result has at most twice as many bytes as the input.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// A condition under construction: every part after the first is joined by " AND ".
class ConditionBuilder {
 public:
  // The first part is written bare and later ones get " AND " in front, so callers add parts
  // without knowing which came before. An empty text would still count as a part and leave a
  // dangling AND, so callers test their criterion first.
  void Part(const std::string& text) {
    if (written_) condition_.text += " AND ";
    condition_.text += text;
    written_ = true;
  }
  // A placeholder bound to `value`.
  std::string Bind(const std::string& name, SqlValue value) {
    // Binding a name a second time replaces the earlier value, so each placeholder name must be
    // unique within one condition.
    condition_.params[name] = std::move(value);
    return ":" + name;
  }
  // Moves the condition out and leaves the builder spent, so it has to be the last call.
  SqlCondition Take() { return std::move(condition_); }

 private:
  SqlCondition condition_;
  bool written_ = false;
};

// The engine would describe a LIKE parameter with the column's own length and
// refuse a pattern longer than the column, although "%" and escapes make a
// pattern longer than the texts it matches.
constexpr char kPatternCast[] = " AS VARCHAR(260)) ESCAPE '\\'";

// Matches the text anywhere in the column. The text Ber for CITY gives CITY LIKE CAST(:F_CITY AS
// VARCHAR(260)) ESCAPE '\' with %Ber% bound. The longest text the window accepts has 64
// characters; if all of them need escaping, the pattern has 64 * 2 + 2 = 130 characters and still
// fits.
void AddLikeCondition(ConditionBuilder& b, const char* column, const std::string& text, const char* param) {
  if (text.empty()) return;
  const std::string placeholder = b.Bind(param, SqlValue::Text("%" + EscapeLikePattern(text) + "%"));
  b.Part(std::string(column) + " LIKE CAST(" + placeholder + kPatternCast);
}

// "(:F_GROUP_1,:F_GROUP_2)" with every id bound.
std::string IdList(ConditionBuilder& b, const std::vector<int>& ids, const std::string& param) {
  // Numbers start at 1: the ids 7 and 9 with F_GROUP_ give (:F_GROUP_1,:F_GROUP_2), bound to 7 and
  // 9. An empty vector would give "()", which is not a valid IN list, so callers return before
  // coming here.
  std::string list = "(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) list += ",";
    list += b.Bind(param + std::to_string(i + 1), SqlValue::Int(ids[i]));
  }
  return list + ")";
}

// The chosen groups are alternatives: membership in one of them is enough. Rows with a
// DELETION_DATE do not count as membership. The prefix goes on the outer PATIENT_ID, while the
// names inside the brackets belong to the sub-select's own table.
void AddGroupCondition(ConditionBuilder& b, const PatientFilter& f, const std::string& prefix) {
  if (f.GroupIds.empty()) return;
  b.Part(prefix + "PATIENT_ID in (select PATIENT_ID from PATIENT2MEDGROUP where MEDICAL_GROUP_ID in " +
         IdList(b, f.GroupIds, "F_GROUP_") + " AND DELETION_DATE IS NULL)");
}

// One examination by one of the chosen doctors is enough. This sub-select is separate from the one
// for the examination period, so with both criteria set, different examinations of a patient may
// satisfy them.
void AddDoctorCondition(ConditionBuilder& b, const PatientFilter& f, const std::string& prefix) {
  if (f.DoctorIds.empty()) return;
  b.Part(prefix + "PATIENT_ID in (select PATIENT_ID from EXAMINATION where DOCTOR_ID in " +
         IdList(b, f.DoctorIds, "F_DOCTOR_") + ")");
}

// A value such as 0.75 is a time of day without a day and counts as unset. Negative values, days
// before 30-12-1899, count as set, which matters for old birth dates.
bool IsSet(double date) { return std::trunc(date) != 0; }

// The whole-day bounds of a timestamp column: "CAST(col AS DATE) >= :from AND
// CAST(col AS DATE) <= :to", either bound alone when the other is unset.
std::string DayRange(ConditionBuilder& b, const std::string& column, double from, double to,
                     const std::string& fromParam, const std::string& toParam) {
  // The cast drops the time of day, so an examination at 14:30 on the last day still meets "<="
  // against that day. With neither bound set the result is empty, which is why both callers check
  // the dates first.
  const std::string day = "CAST(" + column + " AS DATE)";
  std::string text;
  if (IsSet(from)) text = day + " >= " + b.Bind(fromParam, SqlValue::Date(std::trunc(from)));
  if (IsSet(to)) {
    if (!text.empty()) text += " AND ";
    text += day + " <= " + b.Bind(toParam, SqlValue::Date(std::trunc(to)));
  }
  return text;
}

// Keeps the patients with an examination in the period. The entries the patient
// list counts are narrowed by the examination condition, which the data module
// applies to that count as well.
void AddExamPeriodCondition(ConditionBuilder& b, const PatientFilter& f, const std::string& prefix) {
  // Without this check an unset period would leave a sub-select ending in a bare "where".
  if (!IsSet(f.ExamFrom) && !IsSet(f.ExamTo)) return;
  b.Part(prefix + "PATIENT_ID in (select PATIENT_ID from EXAMINATION where " +
         DayRange(b, "CREATION_DATE", f.ExamFrom, f.ExamTo, "F_EXAM_FROM", "F_EXAM_TO") + ")");
}

// Each bound is a part of its own, so the builder supplies the AND between them and two unset
// bounds simply add nothing.
void AddBirthDateCondition(ConditionBuilder& b, const PatientFilter& f) {
  if (IsSet(f.BirthFrom)) b.Part("BIRTHDATE >= " + b.Bind("F_BIRTH_FROM", SqlValue::Date(std::trunc(f.BirthFrom))));
  if (IsSet(f.BirthTo)) b.Part("BIRTHDATE <= " + b.Bind("F_BIRTH_TO", SqlValue::Date(std::trunc(f.BirthTo))));
}

// The placeholder names differ from F_EXAM_FROM and F_EXAM_TO, so this condition and the patient
// condition can stand in one statement without sharing a name.
void AddExamDateCondition(ConditionBuilder& b, const ExamDateFilter& d, const std::string& prefix) {
  if (!IsSet(d.DateFrom) && !IsSet(d.DateTo)) return;
  b.Part(DayRange(b, prefix + "CREATION_DATE", d.DateFrom, d.DateTo, "F_ENTRY_FROM", "F_ENTRY_TO"));
}

}  // namespace

// Sex F and city Ber give SEX = :F_SEX AND CITY LIKE CAST(:F_CITY AS VARCHAR(260)) ESCAPE '\'. All
// criteria must hold together. A new criterion needs placeholder names that none of the others
// use.
SqlCondition BuildPatientWhere(const PatientFilter& filter, const std::string& prefix) {
  ConditionBuilder b;
  if (filter.Sex != 0) b.Part("SEX = " + b.Bind("F_SEX", SqlValue::Text(std::string(1, filter.Sex))));
  AddLikeCondition(b, "CITY", filter.CityText, "F_CITY");
  AddLikeCondition(b, "ADDRESSLINE1", filter.AddressText, "F_ADDRESS");
  AddLikeCondition(b, "POSTAL_CODE", filter.PostalCodeText, "F_POSTAL_CODE");
  AddLikeCondition(b, "PHONE1", filter.PhoneText, "F_PHONE");
  AddGroupCondition(b, filter, prefix);
  AddDoctorCondition(b, filter, prefix);
  AddExamPeriodCondition(b, filter, prefix);
  AddBirthDateCondition(b, filter);
  return b.Take();
}

// With just DateTo set and the prefix EN. the text is CAST(EN.CREATION_DATE AS DATE) <=
// :F_ENTRY_TO.
SqlCondition BuildExamDateWhere(const ExamDateFilter& dates, const std::string& prefix) {
  ConditionBuilder b;
  AddExamDateCondition(b, dates, prefix);
  return b.Take();
}

// ---- The filter window -------------------------------------------------------------

namespace {

QLineEdit* DateEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  // Day, month and year digits, the dashes kept, a blank where nothing is typed.
  e->setInputMask(QStringLiteral("99-99-9999; "));
  // Room for eleven digits and dashes, one more than a full date has, plus 14 pixels for the frame
  // and margins.
  e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00-00-00000")) + 14);
  return e;
}

// "from" edit, "от и до", "to" edit on one line.
QHBoxLayout* PeriodRow(QWidget* parent, QLineEdit* from, QLineEdit* to) {
  // The row has no parent yet; the layout it is added to takes ownership.
  auto* row = new QHBoxLayout;
  row->addWidget(from);
  row->addWidget(new QLabel(FormStr(F::FromTo), parent));
  row->addWidget(to);
  row->addStretch(1);
  return row;
}

QListWidget* CheckList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setMinimumSize(220, 110);
  return list;
}

// The id is kept as item data, since names need not be unique. An id in `checked` that `items`
// does not contain gets no row, so CheckedIds will not return it later.
void FillCheckList(QListWidget* list, const std::vector<std::pair<int, std::string>>& items,
                   const std::vector<int>& checked) {
  list->clear();
  for (const auto& [id, name] : items) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), list);
    item->setData(Qt::UserRole, id);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    const bool on = std::find(checked.begin(), checked.end(), id) != checked.end();
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
}

// The ids come back in list order, whatever order they had in the criteria.
std::vector<int> CheckedIds(const QListWidget* list) {
  std::vector<int> ids;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) ids.push_back(list->item(i)->data(Qt::UserRole).toInt());
  return ids;
}

// A text of blanks becomes empty and so counts as no criterion.
std::string Trimmed(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

// Builds each group box before the controls that take it as parent. The event filter is installed
// last because findChildren finds just the widgets that already exist; a control added after that
// loop would handle Enter and Esc itself.
TArchiveFilterForm::TArchiveFilterForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ArchiveFilterForm"));
  setWindowTitle(FormStr(F::Caption));
  setProperty("helpContext", 104400);

  RadioGroupGender = new QGroupBox(FormStr(F::Gender), this);
  RadioGroupGender->setObjectName(QStringLiteral("RadioGroupGender"));
  // Radio buttons with the same parent exclude one another, so sharing this group box is what
  // allows one choice at a time.
  RadioMale = new QRadioButton(ResStr(Z8res::_Male), RadioGroupGender);
  RadioFemale = new QRadioButton(ResStr(Z8res::_Female), RadioGroupGender);
  RadioAny = new QRadioButton(FormStr(F::AnySex), RadioGroupGender);
  RadioMale->setObjectName(QStringLiteral("RadioMale"));
  RadioFemale->setObjectName(QStringLiteral("RadioFemale"));
  RadioAny->setObjectName(QStringLiteral("RadioAny"));
  auto* genderRow = new QHBoxLayout(RadioGroupGender);
  for (QRadioButton* r : {RadioMale, RadioFemale, RadioAny}) genderRow->addWidget(r, 1);

  GroupBoxExamPeriod = new QGroupBox(FormStr(F::ExamPeriod), this);
  MaskEditMDS = DateEdit(GroupBoxExamPeriod, "MaskEditMDS");
  MaskEditMDE = DateEdit(GroupBoxExamPeriod, "MaskEditMDE");
  (new QVBoxLayout(GroupBoxExamPeriod))->addLayout(PeriodRow(GroupBoxExamPeriod, MaskEditMDS, MaskEditMDE));

  GroupBoxGroups = new QGroupBox(FormStr(F::Groups), this);
  CheckListBoxGroups = CheckList(GroupBoxGroups, "CheckListBoxGroups");
  MaskEditGDS = DateEdit(GroupBoxGroups, "MaskEditGDS");
  MaskEditGDE = DateEdit(GroupBoxGroups, "MaskEditGDE");
  {
    auto* column = new QVBoxLayout(GroupBoxGroups);
    column->addWidget(CheckListBoxGroups, 1);
    column->addLayout(PeriodRow(GroupBoxGroups, MaskEditGDS, MaskEditGDE));
  }

  GroupBoxDoctor = new QGroupBox(FormStr(F::Doctors), this);
  CheckListBoxDoctors = CheckList(GroupBoxDoctor, "CheckListBoxDoctors");
  (new QVBoxLayout(GroupBoxDoctor))->addWidget(CheckListBoxDoctors);

  GroupBoxBornPeriod = new QGroupBox(FormStr(F::BornPeriod), this);
  MaskEditBDS = DateEdit(GroupBoxBornPeriod, "MaskEditBDS");
  MaskEditBDE = DateEdit(GroupBoxBornPeriod, "MaskEditBDE");
  (new QVBoxLayout(GroupBoxBornPeriod))->addLayout(PeriodRow(GroupBoxBornPeriod, MaskEditBDS, MaskEditBDE));

  GroupBoxAddress = new QGroupBox(FormStr(F::Address), this);
  // Parents the edits to GroupBoxAddress, which must therefore exist before the first call.
  auto text = [this](const char* name, int maxLength) {
    auto* e = new QLineEdit(GroupBoxAddress);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(maxLength);  // the archive's column
    e->setMinimumWidth(200);
    return e;
  };
  MaskEditCity = text("MaskEditCity", 32);
  MaskEditAddress = text("MaskEditAddress", 64);
  MaskEditIndex = text("MaskEditIndex", 6);
  MaskEditPhone = text("MaskEditPhone", 16);
  {
    auto* grid = new QGridLayout(GroupBoxAddress);
    const std::pair<QString, QLineEdit*> rows[] = {{ResStr(Z8res::_Header_7), MaskEditCity},
                                                   {ResStr(Z8res::_Header_8), MaskEditAddress},
                                                   {FormStr(F::PostalCode), MaskEditIndex},
                                                   {FormStr(F::Phone), MaskEditPhone}};
    int r = 0;
    for (const auto& [caption, edit] : rows) {
      grid->addWidget(new QLabel(caption, GroupBoxAddress), r, 0);
      // The row number advances here, after the label has used it, so caption and edit share a
      // row.
      grid->addWidget(edit, r++, 1);
    }
  }

  SBFilter = new QPushButton(FormStr(F::Apply), this);
  SBFilter->setObjectName(QStringLiteral("SBFilter"));
  SBFilter->setToolTip(FormStr(F::ApplyHint));
  SBFilter->setDefault(true);
  SBClose = new QPushButton(FormStr(F::Cancel), this);
  SBClose->setObjectName(QStringLiteral("SBClose"));
  SBClose->setToolTip(FormStr(F::CancelHint));
  connect(SBFilter, &QPushButton::clicked, this, [this] { Apply(); });
  connect(SBClose, &QPushButton::clicked, this, [this] { done(mrCancel); });

  auto* left = new QVBoxLayout;
  left->addWidget(RadioGroupGender);
  left->addWidget(GroupBoxExamPeriod);
  left->addWidget(GroupBoxBornPeriod);
  left->addWidget(GroupBoxAddress);
  left->addStretch(1);
  auto* right = new QVBoxLayout;
  right->addWidget(GroupBoxGroups, 1);
  right->addWidget(GroupBoxDoctor, 1);
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(SBFilter);
  buttons->addWidget(SBClose);
  // This is the window's own layout; the columns and the button row become its children and are
  // deleted with it.
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(columns, 1);
  outer->addLayout(buttons);

  // The window sees Enter and Esc before any control.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// Apply checks the edits in this order, so with several faulty dates the first one here is
// reported.
std::vector<QLineEdit*> TArchiveFilterForm::DateEdits() const {
  return {MaskEditMDS, MaskEditMDE, MaskEditBDS, MaskEditBDE, MaskEditGDS, MaskEditGDE};
}

void TArchiveFilterForm::SetDateText(double date, QLineEdit* edit) {
  // Setting an empty string removes the digits, while the input mask keeps the dashes on display.
  edit->setText(std::trunc(date) != 0 ? DateText(date) : QString());
}

// A sex other than M or F selects RadioAny, which StoreFilter writes back as 0.
void TArchiveFilterForm::LoadFilter(const PatientFilter& filter) {
  (filter.Sex == 'M' ? RadioMale : filter.Sex == 'F' ? RadioFemale : RadioAny)->setChecked(true);
  MaskEditCity->setText(QString::fromStdString(filter.CityText));
  MaskEditAddress->setText(QString::fromStdString(filter.AddressText));
  MaskEditIndex->setText(QString::fromStdString(filter.PostalCodeText));
  MaskEditPhone->setText(QString::fromStdString(filter.PhoneText));
  SetDateText(filter.ExamFrom, MaskEditMDS);
  SetDateText(filter.ExamTo, MaskEditMDE);
  SetDateText(filter.BirthFrom, MaskEditBDS);
  SetDateText(filter.BirthTo, MaskEditBDE);
  SetDateText(filter.GroupFrom, MaskEditGDS);
  SetDateText(filter.GroupTo, MaskEditGDE);

  // Both vectors stay empty without a connection, and filling from them still clears rows left by
  // an earlier load.
  std::vector<std::pair<int, std::string>> groups, doctors;
  if (Z8DataModule && Z8DataModule->Connected()) {
    for (const MedicalGroup& g : Z8DataModule->GetGroups()) groups.emplace_back(g.id, g.name);
    for (const Doctor& d : Z8DataModule->GetDoctors()) doctors.emplace_back(d.id, d.name);
  }
  FillCheckList(CheckListBoxGroups, groups, filter.GroupIds);
  FillCheckList(CheckListBoxDoctors, doctors, filter.DoctorIds);
}

// Meant to run after Apply has accepted the dates, since it makes no check of its own. The
// examination period is written to both records: one copy narrows the patients, the other the
// examination lists.
void TArchiveFilterForm::StoreFilter(PatientFilter& filter, ExamDateFilter& examDates) const {
  filter.CityText = Trimmed(MaskEditCity);
  filter.AddressText = Trimmed(MaskEditAddress);
  filter.PostalCodeText = Trimmed(MaskEditIndex);
  filter.PhoneText = Trimmed(MaskEditPhone);
  filter.Sex = RadioMale->isChecked() ? 'M' : RadioFemale->isChecked() ? 'F' : 0;
  filter.ExamFrom = TMainECGForm8::ParseDate(MaskEditMDS->displayText());
  filter.ExamTo = TMainECGForm8::ParseDate(MaskEditMDE->displayText());
  filter.BirthFrom = TMainECGForm8::ParseDate(MaskEditBDS->displayText());
  filter.BirthTo = TMainECGForm8::ParseDate(MaskEditBDE->displayText());
  filter.GroupFrom = TMainECGForm8::ParseDate(MaskEditGDS->displayText());
  filter.GroupTo = TMainECGForm8::ParseDate(MaskEditGDE->displayText());
  filter.GroupIds = CheckedIds(CheckListBoxGroups);
  filter.DoctorIds = CheckedIds(CheckListBoxDoctors);
  examDates.DateFrom = TMainECGForm8::ParseDate(MaskEditMDS->displayText());
  examDates.DateTo = TMainECGForm8::ParseDate(MaskEditMDE->displayText());
}

void TArchiveFilterForm::Apply() {
  // A date typed in part, or one the calendar has not, would otherwise be taken
  // for no date at all and widen the selection the user meant to narrow.
  for (QLineEdit* edit : DateEdits()) {
    // Unlike text(), displayText() keeps the mask's blanks, so an untouched edit can be compared
    // with the empty date as a whole.
    const QString text = edit->displayText();
    // The empty mask has to be told apart first, because a result of 0 from ParseDate is treated
    // below as a faulty date.
    if (text == ResStr(Z8res::_EmptyDate) || TMainECGForm8::ParseDate(text) != 0) continue;
    // This box is created after the constructor installed the event filter, so its own Enter and
    // Esc do not pass through eventFilter.
    QMessageBox box(QMessageBox::Warning, windowTitle(), FormStr(F::DateInvalid), QMessageBox::Ok, this);
    box.exec();
    edit->setFocus();
    edit->selectAll();
    // Stops at the first faulty edit; the remaining ones are checked on the next attempt.
    return;
  }
  done(mrOk);
}

// Returning true keeps the key from the focused control, so Enter applies the filter even while
// SBClose has the focus, and no button reacts a second time. Keys that arrive while the window is
// hidden get the default handling.
bool TArchiveFilterForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && isVisible()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Return is the main key and Key_Enter the one on the keypad.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Apply();
      return true;
    }
    if (key == Qt::Key_Escape) {
      done(mrCancel);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The examination period is loaded from `filter`; `examDates` is not read, just overwritten on OK.
bool ExecuteArchiveFilter(QWidget* owner, PatientFilter& filter, ExamDateFilter& examDates) {
  TArchiveFilterForm form(owner);
  form.LoadFilter(filter);
  if (form.exec() != mrOk) return false;
  // The form is a local object that outlives exec(), so its controls can still be read after the
  // window has closed.
  form.StoreFilter(filter, examDates);
  return true;
}
