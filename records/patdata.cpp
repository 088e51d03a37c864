/*
 * Runs the patient card from filling to writing back. The free functions at the end build the
 * form, arrange its rows, fill it from an examination and run it modally; on OK, WriteBack
 * compares the fields with the examination's patient and replaces him if anything differs. While
 * the card is open, leaving the name, sex or birth date settles that value and may start a delayed
 * look ahead. The birth-date check also drives the age label and the More and Less buttons, whose
 * enabled state tells the destructor which card size to save. Keys from the fields pass through
 * one event filter that acts as a keyboard walk.
 */
#include "records/patdata.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/serverwait.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"

namespace {

constexpr int kPatDataHelpContext = 102100;
// The registry value through which the private code travels from one card to the next: the
// destructor writes it and a fresh card reads it.
const char* const kPersNumber = "PersNumber";

QString Key() { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_KeyPatCard); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The form rows of each optional element (1 private code ... 9 e-mail).
const std::vector<int>& RowsOf(int element) {
  // The index must lie in 0 to 9, as it is not checked. Element 4, the address, owns two rows, 6
  // and 7. Rows 1, 2 and 3 (name, birth date, sex) appear nowhere in the table, so no card size
  // hides them.
  static const std::vector<std::vector<int>> rows{{}, {0}, {4}, {5}, {6, 7}, {8}, {9}, {10}, {11}, {12}};
  return rows[static_cast<std::size_t>(element)];
}

// State 0 adds nothing to the name, birth date and sex. State 1 adds elements 1, 4 and 6, which
// are rows 0, 6, 7 and 9. The 10 of state 2 is no element but a mark for "show everything", and
// must not be passed to RowsOf.
std::set<int> RowsOfState(int state) {
  switch (state) {
    case 1: return {1, 4, 6};
    case 2: return {10};
    default: return {};
  }
}

QDate QDateOf(double day) {
  const z8::DateParts p = z8::DecodeDateTime(day);
  return QDate(p.year, p.month, p.day);
}

}  // namespace

TPatDataForm::TPatDataForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  using namespace FormText::Records;
  setObjectName(QStringLiteral("PatDataForm"));
  setWindowTitle(FormStr(PatCardCaption));
  setProperty("helpContext", kPatDataHelpContext);

  auto* top = new QVBoxLayout(this);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("Bevel"));
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  top->addWidget(frame);
  auto* inFrame = new QVBoxLayout(frame);

  auto* when = new QHBoxLayout;
  auto caption = [this](int id) { return new QLabel(FormStr(id), this); };
  STDate = new QLabel(this);
  STDate->setObjectName(QStringLiteral("STDate"));
  STTime = new QLabel(this);
  STTime->setObjectName(QStringLiteral("STTime"));
  RxClock1 = new QLabel(this);
  RxClock1->setObjectName(QStringLiteral("RxClock1"));
  for (QLabel* l : {STDate, STTime, RxClock1}) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  when->addWidget(caption(PatDate));
  when->addWidget(STDate);
  when->addSpacing(24);
  when->addWidget(caption(PatTime));
  when->addWidget(STTime);
  when->addWidget(RxClock1);
  when->addStretch(1);
  inFrame->addLayout(when);
  // Only created here; FillFromExamination starts it when the card shows the running time and
  // stops it when it shows a recorded one.
  clockTimer_ = new QTimer(this);
  clockTimer_->setInterval(1000);
  connect(clockTimer_, &QTimer::timeout, this,
          [this] { RxClock1->setText(QTime::currentTime().toString(QStringLiteral(" hh:mm:ss "))); });

  form_ = new QFormLayout;
  form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form_->setHorizontalSpacing(12);
  inFrame->addLayout(form_);

  auto edit = [this](const char* name, int maxLength) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0) e->setMaxLength(maxLength);
    e->setMinimumWidth(260);
    return e;
  };
  EditPrivateCode = edit("EditPrivateCode", 16);
  EditName = edit("EditName", 64);
  MaskEditBirthDate = edit("MaskEditBirthDate", 0);
  // With this mask an empty field does not display as an empty string: the dashes stay and blanks
  // fill the digit places. Tests for "nothing typed" therefore strip dashes and blanks first.
  MaskEditBirthDate->setInputMask(QStringLiteral("99-99-9999; "));
  MaskEditBirthDate->setMinimumWidth(0);
  // The sample text has one digit more than the ten characters of a date, which leaves some spare
  // width.
  MaskEditBirthDate->setFixedWidth(MaskEditBirthDate->fontMetrics().horizontalAdvance(QStringLiteral("00-00-00000")) + 12);
  CalendarButton = new QToolButton(this);
  CalendarButton->setObjectName(QStringLiteral("CalendarButton"));
  CalendarButton->setText(QStringLiteral("▾"));
  CalendarButton->setToolTip(FormStr(PatCalendarHint));
  CalendarButton->setFocusPolicy(Qt::NoFocus);
  CalendarButton->setPopupMode(QToolButton::InstantPopup);
  auto* calendarMenu = new QMenu(CalendarButton);
  auto* calendar = new QCalendarWidget(calendarMenu);
  auto* calendarAction = new QWidgetAction(calendarMenu);
  calendarAction->setDefaultWidget(calendar);
  calendarMenu->addAction(calendarAction);
  CalendarButton->setMenu(calendarMenu);
  connect(calendarMenu, &QMenu::aboutToShow, this, [this, calendar] {
    // Without a positive day number the calendar opens fifty years before today instead of on the
    // current month.
    const double d = TMainECGForm8::ParseDate(MaskEditBirthDate->displayText());
    calendar->setSelectedDate(d > 0 ? QDateOf(d) : QDate::currentDate().addYears(-50));
  });
  connect(calendar, &QCalendarWidget::clicked, this, [this, calendarMenu](QDate date) {
    calendarMenu->close();
    MaskEditBirthDate->setText(DateText(z8::EncodeDate(date.year(), date.month(), date.day())));
    // Picking a day ends with the focus in the field, not leaving it, so the check is called by
    // hand; otherwise the age label would still belong to the previous date.
    MaskEditBirthDate->setFocus();
    MaskEditBirthDateExit();
  });
  LabelYears = new QLabel(FormStr(PatYearsPlaceholder), this);
  LabelYears->setObjectName(QStringLiteral("LabelYears"));
  auto* birthRow = new QHBoxLayout;
  birthRow->addWidget(MaskEditBirthDate);
  birthRow->addWidget(CalendarButton);
  birthRow->addSpacing(8);
  birthRow->addWidget(LabelYears);
  birthRow->addStretch(1);

  auto* sexPanel = new QWidget(this);
  sexPanel->setObjectName(QStringLiteral("PanelSex"));
  auto* sexRow = new QHBoxLayout(sexPanel);
  sexRow->setContentsMargins(0, 0, 0, 0);
  // Both buttons share sexPanel as parent, which is what makes them exclude each other.
  RBFemale = new QRadioButton(ResStr(Z8res::_Female), sexPanel);
  RBFemale->setObjectName(QStringLiteral("RBFemale"));
  RBMale = new QRadioButton(ResStr(Z8res::_Male), sexPanel);
  RBMale->setObjectName(QStringLiteral("RBMale"));
  RBFemale->setChecked(true);
  sexRow->addWidget(RBFemale);
  sexRow->addWidget(RBMale);
  sexRow->addStretch(1);

  ComboBoxCountry = new QComboBox(this);
  ComboBoxCountry->setObjectName(QStringLiteral("ComboBoxCountry"));
  ComboBoxCountry->setEditable(false);
  EditCity = edit("EditCity", 32);
  EditAddressLine1 = edit("EditAddressLine1", 64);
  EditAddressLine2 = edit("EditAddressLine2", 64);
  MaskEditPostalCode = edit("MaskEditPostalCode", 0);
  MaskEditPostalCode->setInputMask(QStringLiteral("999999;1; "));
  MaskEditPostalCode->setMinimumWidth(0);
  MaskEditPostalCode->setFixedWidth(MaskEditPostalCode->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
  EditPhone1 = edit("EditPhone1", 16);
  EditPhone2 = edit("EditPhone2", 16);
  EditMobilePhone = edit("EditMobilePhone", 16);
  EditEMail = edit("EditEMail", 32);

  // The order of these calls gives the row numbers used by RowsOf. A row inserted in the middle
  // shifts all later ones, and the table must be changed with it.
  form_->addRow(caption(PatPrivateCode), EditPrivateCode);  // 0
  form_->addRow(caption(PatName), EditName);                // 1
  form_->addRow(caption(PatBirthDate), birthRow);           // 2
  form_->addRow(caption(PatSex), sexPanel);                 // 3
  form_->addRow(caption(PatCountry), ComboBoxCountry);      // 4
  form_->addRow(caption(PatCity), EditCity);                // 5
  form_->addRow(caption(PatAddress), EditAddressLine1);     // 6
  form_->addRow(QString(), EditAddressLine2);               // 7
  form_->addRow(caption(PatPostalCode), MaskEditPostalCode);  // 8
  form_->addRow(caption(PatPhone1), EditPhone1);            // 9
  form_->addRow(caption(PatPhone2), EditPhone2);            // 10
  form_->addRow(caption(PatMobile), EditMobilePhone);       // 11
  form_->addRow(caption(PatEMail), EditEMail);              // 12

  auto* sizeRow = new QHBoxLayout;
  SBMore = new QPushButton(FormStr(PatMore), this);
  SBMore->setObjectName(QStringLiteral("SBMore"));
  SBMore->setToolTip(FormStr(PatMoreHint));
  SBLess = new QPushButton(FormStr(PatLess), this);
  SBLess->setObjectName(QStringLiteral("SBLess"));
  SBLess->setToolTip(FormStr(PatLessHint));
  for (QPushButton* b : {SBMore, SBLess}) {
    // Without a focus policy of their own these buttons stay out of the Tab and Enter walk, which
    // leads from the fields straight to OK.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
  }
  sizeRow->addStretch(1);
  sizeRow->addWidget(SBMore);
  sizeRow->addWidget(SBLess);
  inFrame->addLayout(sizeRow);

  auto* buttons = new QHBoxLayout;
  SBOk = new QPushButton(FormStr(FormText::Ok), this);
  SBOk->setObjectName(QStringLiteral("SBOk"));
  SBCancel = new QPushButton(FormStr(PatCancel), this);
  SBCancel->setObjectName(QStringLiteral("SBCancel"));
  SBCancel->setToolTip(FormStr(PatCancelHint));
  SBCancel->setAutoDefault(false);
  SBOk->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(SBOk);
  buttons->addWidget(SBCancel);
  buttons->addStretch(1);
  top->addLayout(buttons);
  // Ties the window to the layout's size hint, so the user cannot resize it and it follows the
  // rows shown.
  top->setSizeConstraint(QLayout::SetFixedSize);

  connect(SBMore, &QPushButton::clicked, this, [this] { SBMoreClick(); });
  connect(SBLess, &QPushButton::clicked, this, [this] { SBLessClick(); });
  connect(SBOk, &QPushButton::clicked, this, [this] {
    // A card whose patient could not be stored stays on screen with what was typed.
    lookAheadTimer_->stop();
    // With no beforeOk set, OK closes at once and the caller writes back after exec returns, as
    // ShowPatDataForm does.
    if (beforeOk && !beforeOk()) return;
    done(mrOk);
  });
  connect(SBCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(EditName, &QLineEdit::editingFinished, this, [this] { EditNameExit(); });
  // One look ahead for a burst of changes, once the program's work of them is done.
  lookAheadTimer_ = new QTimer(this);
  // Starting a pending timer again replaces its timeout, so several settled values in one burst
  // lead to a single call.
  lookAheadTimer_->setSingleShot(true);
  lookAheadTimer_->setInterval(0);
  connect(lookAheadTimer_, &QTimer::timeout, this, [this] {
    if (!lookAhead) return;
    // Starts from the copy the card was filled from, so the id and the address keep their loaded
    // values; only the name, sex and birth date are taken from the screen. patient_ itself is not
    // altered.
    Patient typed = patient_;
    typed.SetName(S(EditName->text()));
    typed.sex = RBFemale->isChecked() ? 'F' : 'M';
    typed.birthDate = TMainECGForm8::ParseDate(MaskEditBirthDate->displayText());
    lookAhead(typed);
  });
  // Connected after the constructor has checked RBFemale, so building the card settles nothing.
  // One button is enough, since a change to male toggles this one off.
  connect(RBFemale, &QRadioButton::toggled, this, [this] { KeySettled(); });

  // The array has room for exactly these 14 controls. RBMale is not among them and gets its event
  // filter separately below, so that the keys work on it too.
  tabOrder_ = {EditPrivateCode, EditName, MaskEditBirthDate, RBFemale, ComboBoxCountry, EditCity, EditAddressLine1,
               EditAddressLine2, MaskEditPostalCode, EditPhone1, EditPhone2, EditMobilePhone, EditEMail, SBOk};
  for (std::size_t i = 0; i + 1 < tabOrder_.size(); ++i) setTabOrder(tabOrder_[i], tabOrder_[i + 1]);
  for (QWidget* w : tabOrder_) w->installEventFilter(this);
  RBMale->installEventFilter(this);
  MaskEditBirthDate->installEventFilter(this);

  // FormCreate: the stored size; the design caption of the age label.
  SetCardState(TRegReader(Key()).ReadInteger(QString::fromUtf8(Z8res::_KeyPatCardState), 0));
  // MaskEditBirthDateExit puts this text back whenever the birth date is left empty.
  placeholder = LabelYears->text();
}

// Runs however the card was closed. The private code is therefore saved after Cancel as well, and
// the next fresh card offers it.
TPatDataForm::~TPatDataForm() {
  // FormDestroy: the size follows the buttons; both off (a refused birth date)
  // keeps the state as it was. Errors of these writes are not the user's concern.
  const bool more = SBMore->isEnabled(), less = SBLess->isEnabled();
  // Reads back the pairs SetCardState makes: only More enabled is 0, both are 1, only Less is 2.
  // With neither enabled, cardState stands.
  int state = cardState;
  if (more && !less) state = 0;
  else if (more && less) state = 1;
  else if (!more && less) state = 2;
  TRegWriter writer(Key());
  writer.WriteInteger(QString::fromUtf8(Z8res::_KeyPatCardState), state);
  writer.WriteString(QString::fromLatin1(kPersNumber), EditPrivateCode->text());
}

// Changes only the numbers and the buttons; the rows move when ArrangeRows is called afterwards.
// Calling it with the unchanged state is how the birth-date check turns the buttons on again after
// a refusal.
void TPatDataForm::SetCardState(int state) {
  cardState = state;
  visibleRows = RowsOfState(state);
  SBMore->setEnabled(state != 2);
  SBLess->setEnabled(state != 0);
}

void TPatDataForm::SBMoreClick() {
  if (!SBMore->isEnabled()) return;
  // One step at a time: 0 goes to 1, 1 goes to 2. SBLessClick walks the same steps back.
  SetCardState(cardState == 0 ? 1 : 2);
  ArrangeRows();
}

void TPatDataForm::SBLessClick() {
  if (!SBLess->isEnabled()) return;
  SetCardState(cardState == 2 ? 1 : 0);
  ArrangeRows();
}

void TPatDataForm::ArrangeRows() {
  const bool all = visibleRows.count(10) != 0;
  for (int element = 1; element <= 9; ++element)
    for (int row : RowsOf(element)) form_->setRowVisible(row, all || visibleRows.count(element) != 0);
  // The label shows as soon as one digit is typed. On the first call, made before the card is
  // filled, the date is still empty and the label is hidden.
  LabelYears->setVisible(!QString(MaskEditBirthDate->displayText()).remove(QLatin1Char('-')).trimmed().isEmpty());
  // The window follows the frame at once, not at the next layout pass.
  layout()->invalidate();
  layout()->activate();
  setFixedSize(sizeHint());
  // Rows hidden in this pass may report their new size only once the pending
  // layout requests are done.
  QTimer::singleShot(0, this, [this] { setFixedSize(sizeHint()); });
  if (QWidget* owner = parentWidget()) {
    // Only four fifths of the height are counted, which puts the card a little below the middle:
    // in an owner 1000 high, a card 500 high starts at 300 rather than 250.
    const QRect o = owner->frameGeometry();
    move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height() * 4 / 5) / 2);
  }
  FirstField()->setFocus();
}

// The private code is hidden only in the small card, where the name comes first. EditKeyDown
// relies on this too, because going back from the first field cancels the card.
QWidget* TPatDataForm::FirstField() const {
  return visibleRows.count(1) || visibleRows.count(10) ? static_cast<QWidget*>(EditPrivateCode)
                                                        : static_cast<QWidget*>(EditName);
}

// shownDate must be set before the birth date is filled in, since the check called from here
// counts the age up to it. A null exam gives an empty patient and the running clock.
void TPatDataForm::FillFromExamination(Examination* exam, bool fresh) {
  patient_ = exam ? exam->patient : Patient();
  if (fresh) {
    const QString code = TRegReader(Key()).ReadString(QString::fromLatin1(kPersNumber), QString());
    const std::string country = patient_.GetCountryCode();
    const int id = patient_.id;
    // Blanks everything, which is why the id and country code are read beforehand. They are put
    // back, and the private code comes from the registry, not from the examination.
    patient_ = Patient();
    patient_.id = id;
    patient_.SetCountryCode(country);
    patient_.SetPrivateCode(S(code));
  }
  // Only an examination that is neither new nor from the archive's patient list shows its own
  // recorded date and time; the others show today and a running clock.
  const bool loaded = exam && exam->state != StateNewPatient && exam->state != StateArchivedPatient;
  if (loaded) {
    // Dropping the time of day makes the age count from whole days.
    shownDate = std::floor(exam->creationDate);
    const z8::DateParts p = z8::DecodeDateTime(exam->creationDate);
    STDate->setText(QLatin1Char(' ') + DateText(exam->creationDate) + QLatin1Char(' '));
    STTime->setText(QString::asprintf(" %02d:%02d:%02d ", p.hour, p.minute, p.second));
    STTime->show();
    RxClock1->hide();
    clockTimer_->stop();
  } else {
    shownDate = z8::Today();
    STDate->setText(QLatin1Char(' ') + DateText(shownDate) + QLatin1Char(' '));
    RxClock1->setText(QTime::currentTime().toString(QStringLiteral(" hh:mm:ss ")));
    STTime->hide();
    RxClock1->show();
    clockTimer_->start();
  }

  EditPrivateCode->setText(Q(patient_.GetPrivateCode()));
  EditName->setText(Q(patient_.name));
  (patient_.sex == 'F' ? RBFemale : RBMale)->setChecked(true);
  // A day number whose whole part is 0 means no birth date. Setting the text moves no focus, so
  // the check has to be called here to produce the age label.
  if (std::trunc(patient_.birthDate) != 0) {
    MaskEditBirthDate->setText(DateText(patient_.birthDate));
    MaskEditBirthDateExit();
  } else {
    MaskEditBirthDate->clear();
  }
  // Needed for the empty date, for which the check above was not run.
  age = TMainECGForm8::YearsBetween(patient_.birthDate, shownDate);
  EditCity->setText(Q(patient_.GetCity()));
  EditAddressLine1->setText(Q(patient_.GetAddressLine1()));
  EditAddressLine2->setText(Q(patient_.GetAddressLine2()));
  MaskEditPostalCode->setText(Q(patient_.GetPostalCode()));
  EditPhone1->setText(Q(patient_.GetPhone1()));
  EditPhone2->setText(Q(patient_.GetPhone2()));
  EditMobilePhone->setText(Q(patient_.GetMobile()));
  EditEMail->setText(Q(patient_.GetEmail()));
  FillCountries();
  changed = false;
}

// Each item carries its country code as data, which SelectedCountryCode reads back. Without a
// connected archive the list holds just the patient's own code, so the card can still be opened
// and saved unchanged.
void TPatDataForm::FillCountries() {
  ComboBoxCountry->clear();
  const std::string code = patient_.GetCountryCode();
  bool found = false;
  if (Z8DataModule && Z8DataModule->Connected()) {
    for (const Country& c : Z8DataModule->GetCountries()) {
      ComboBoxCountry->addItem(Q(c.name), Q(c.code));
      if (c.code == code) found = true;
    }
  }
  // A code the archive does not list stays the patient's: it is offered as an
  // item of its own rather than silently becoming the first country.
  if (!found) ComboBoxCountry->insertItem(0, FormStr(FormText::Records::PatCountryUnset).arg(Q(code)), Q(code));
  // The lookup cannot miss: the code was either found in the list or inserted just above.
  ComboBoxCountry->setCurrentIndex(ComboBoxCountry->findData(Q(code)));
}

QString TPatDataForm::SelectedCountryCode() const { return ComboBoxCountry->currentData().toString(); }

void TPatDataForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog gets a show event each time it is shown again; the focus and selection are set only
  // for the first, so later ones leave the user's place alone.
  if (!shownOnce_) {
    shownOnce_ = true;
    FormShow();
  }
}

void TPatDataForm::FormShow() {
  FirstField()->setFocus();
  // The private code offered from the last card is selected: typing replaces it.
  EditPrivateCode->selectAll();
}

void TPatDataForm::EditNameExit() {
  // The limit equals the field's own maximum length. Setting the text from code does not emit
  // editingFinished, so this does not call itself.
  EditName->setText(Q(TZ8DataModule::NormalizePersonName(S(EditName->text()), 64)));
  KeySettled();
}

// Two delays follow each other: first until no wait for the archive is running, then the zero
// timer that merges a burst into one call. Without a lookAhead nothing is posted.
void TPatDataForm::KeySettled() {
  if (lookAhead) PostOutsideServerWaits(this, [this] { lookAheadTimer_->start(); });
}

QString TPatDataForm::YearsWord(double age) {
  // The last digit of the rounded age picks the word: 21 gives 1 and _Years2, 3 gives _Years3, 25
  // gives 5 and _Years1. Ages between 4 and 20 are caught first, so 11 takes _Years1 despite its
  // final 1.
  const int n = static_cast<int>(age + 0.5) % 10;
  if (age > 4 && age < 20) return ResStr(Z8res::_Years1);
  if (n == 1) return ResStr(Z8res::_Years2);
  if (n >= 2 && n <= 4) return ResStr(Z8res::_Years3);
  return ResStr(Z8res::_Years1);
}

namespace {
// Significant digits, chosen to leave one decimal from 1 year upwards: 7.42 gets 2 and reads 7.4,
// 34.56 gets 3 and reads 34.6.
int DigitsOf(double age) { return age < 1 ? 1 : age < 10 ? 2 : age < 100 ? 3 : 4; }
// The age with the decimal separator of the interface language, as the words
// around it are.
QString AgeNumber(double age) { return InterfaceLocale().toString(age, 'g', DigitsOf(age)); }
}  // namespace

QString TPatDataForm::AgeCaption(double age) {
  return QStringLiteral("(%1%2)").arg(AgeNumber(age), YearsWord(age));
}

// May run while the card is still being filled and is not yet visible, hence the test before
// moving the focus. Turning both size buttons off lasts until a date is accepted or cleared, and
// makes the destructor keep cardState.
void TPatDataForm::ShowAgeError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, ResStr(Z8res::_PatDataInput), text, QMessageBox::Ok, this);
  box.exec();
  if (isVisible()) MaskEditBirthDate->setFocus();
  LabelYears->hide();
  SBMore->setEnabled(false);
  SBLess->setEnabled(false);
}

void TPatDataForm::MaskEditBirthDateExit() {
  // The error box takes the focus and runs its own event loop, in which this check can be asked
  // for again. The flag drops such a nested call, so one bad date shows one box; every return
  // below has to clear it.
  if (checking_) return;
  checking_ = true;
  const QString text = MaskEditBirthDate->displayText();
  const double birth = TMainECGForm8::ParseDate(text);
  // An untouched mask leaves nothing after the dashes and blanks are removed, while "12-  -    "
  // leaves "12" and counts as typed.
  const bool typed = !QString(text).remove(QLatin1Char('-')).trimmed().isEmpty();
  if (birth == 0 && typed) {
    // A date typed in part, or one the calendar has not, is refused like an
    // age out of range, not taken for an empty date.
    ShowAgeError(FormStr(FormText::Records::PatBirthDateInvalid));
    checking_ = false;
    return;
  }
  age = TMainECGForm8::YearsBetween(birth, shownDate);
  // Exactly -1 is taken as "no date" and accepted, so it must be tested before the general refusal
  // of negative ages below.
  if (age == -1) {
    MaskEditBirthDate->clear();
    LabelYears->setText(placeholder);
    LabelYears->show();
    SetCardState(cardState);
    checking_ = false;
    return;
  }
  // Both ends are accepted: 0 and 100 pass, 100.5 is refused with the age in the message, and a
  // negative age gets the other text.
  if (age < 0 || age > 100) {
    // The word carries its own leading blank.
    ShowAgeError(age > 100 ? ResStr(Z8res::_AgeError)
                                 .replace(QStringLiteral("%.*g %s"),
                                          AgeNumber(age) + YearsWord(age))
                           : ResStr(Z8res::_AcceptedAge));
    checking_ = false;
    return;
  }
  LabelYears->setText(AgeCaption(age));
  LabelYears->show();
  SetCardState(cardState);
  checking_ = false;
  // Reached only with an accepted date; an empty or refused one starts no look ahead.
  KeySettled();
}

// Compares with the examination's patient, not with patient_. On a fresh card, whose fields were
// blanked, old data still in the examination thus counts as a difference and is overwritten.
void TPatDataForm::WriteBack(Examination* exam) {
  if (!exam) return;
  // Working on a copy keeps what the card does not show, such as the id, and lets the examination
  // take the finished patient in one step.
  Patient copy = exam->patient;
  const char sex = RBFemale->isChecked() ? 'F' : 'M';
  const double birth = TMainECGForm8::ParseDate(MaskEditBirthDate->displayText());
  const std::string country = S(SelectedCountryCode());
  // Hidden rows are compared as well; their fields were filled like the others, so a small card
  // does not lose the address or phones.
  changed = S(EditPrivateCode->text()) != copy.GetPrivateCode() || S(EditName->text()) != copy.name ||
            country != copy.GetCountryCode() || sex != copy.sex || birth != copy.birthDate ||
            S(EditCity->text()) != copy.GetCity() || S(EditAddressLine1->text()) != copy.GetAddressLine1() ||
            S(EditAddressLine2->text()) != copy.GetAddressLine2() ||
            S(MaskEditPostalCode->text()) != copy.GetPostalCode() || S(EditPhone1->text()) != copy.GetPhone1() ||
            S(EditPhone2->text()) != copy.GetPhone2() || S(EditMobilePhone->text()) != copy.GetMobile() ||
            S(EditEMail->text()) != copy.GetEmail();
  if (!changed) return;
  copy.SetPrivateCode(S(EditPrivateCode->text()));
  copy.SetName(S(EditName->text()));
  copy.SetCountryCode(country);
  copy.sex = sex;
  copy.birthDate = birth;
  copy.SetCity(S(EditCity->text()));
  copy.SetAddressLine1(S(EditAddressLine1->text()));
  copy.SetAddressLine2(S(EditAddressLine2->text()));
  copy.SetPostalCode(S(MaskEditPostalCode->text()));
  copy.SetPhone1(S(EditPhone1->text()));
  copy.SetPhone2(S(EditPhone2->text()));
  copy.SetMobile(S(EditMobilePhone->text()));
  copy.SetEmail(S(EditEMail->text()));
  exam->SetPatient(copy);
}

bool TPatDataForm::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  // The check is posted rather than called, so the focus change finishes before an error box can
  // open. The event itself still goes on to the field.
  if (w == MaskEditBirthDate && event->type() == QEvent::FocusOut) {
    auto* fe = static_cast<QFocusEvent*>(event);
    // The calendar's pop-up takes the focus only for a moment.
    if (fe->reason() != Qt::PopupFocusReason) PostOutsideServerWaits(this, [this] { MaskEditBirthDateExit(); });
  }
  if (w && event->type() == QEvent::KeyPress && EditKeyDown(w, static_cast<QKeyEvent*>(event))) return true;
  return QDialog::eventFilter(watched, event);
}

bool TPatDataForm::EditKeyDown(QWidget* control, QKeyEvent* key) {
  if (key->modifiers() & Qt::ControlModifier) return false;
  const int k = key->key();
  // While the country list is open, its keys belong to it: Enter picks an entry and Escape closes
  // the list instead of leaving the field.
  if (control == ComboBoxCountry && static_cast<QComboBox*>(control)->view()->isVisible()) return false;
  if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Down) {
    // Enter presses OK, but Down on OK falls through and moves on to the next control.
    if (control == SBOk && k != Qt::Key_Down) {
      SBOk->click();
      return true;
    }
    auto* e = qobject_cast<QLineEdit*>(control);
    // Fields with an input mask are skipped, because blanks there stand for places of the mask.
    if (e && e->inputMask().isEmpty()) e->setText(e->text().trimmed());
    focusNextChild();
    return true;
  }
  if (k == Qt::Key_Escape || k == Qt::Key_Up) {
    // In the small card, Escape on the birth date goes back to the name, and a second Escape
    // cancels the card.
    if (control == FirstField()) {
      done(mrCancel);
      return true;
    }
    focusPreviousChild();
    return true;
  }
  return false;
}

int ShowPatDataFormStoring(QWidget* owner, Examination* exam, bool& changed, const std::function<bool(Patient&)>& store) {
  return ShowPatDataFormStoring(owner, exam, false, changed, store);
}

int ShowPatDataFormStoring(QWidget* owner, Examination* exam, bool fresh, bool& changed,
                           const std::function<bool(Patient&)>& store,
                           const std::function<void(const Patient&)>& lookAhead) {
  TPatDataForm form(owner);
  form.ArrangeRows();
  form.FillFromExamination(exam, fresh);
  // Set only after the filling, so the birth-date check run while loading finds no lookAhead and
  // posts nothing.
  form.lookAhead = lookAhead;
  changed = false;
  // The lambda refers to locals of this function, which is sound because exec returns before they
  // go. exam must not be null here, as store is given its patient.
  form.beforeOk = [&] {
    form.WriteBack(exam);
    // After a refused store the examination already holds the typed patient, so a second OK finds
    // no difference and form.changed turns false. Keeping the earlier true still tells the store
    // and the caller about the edit.
    changed = changed || form.changed;
    return store(exam->patient);
  };
  return form.exec();
}

int ShowPatDataForm(QWidget* owner, Examination* exam, bool fresh, bool& changed) {
  TPatDataForm form(owner);
  form.ArrangeRows();
  form.FillFromExamination(exam, fresh);
  changed = false;
  const int result = form.exec();
  // beforeOk is not used here: the examination is touched only after the card has closed with OK,
  // and any other result leaves it as it was.
  if (result == mrOk) {
    form.WriteBack(exam);
    changed = form.changed;
  }
  return result;
}
