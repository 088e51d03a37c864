/*
 * Lets the user view and edit the data of one examination in a modal window. ShowExamDataForm sets
 * the order: FillFromExamination loads the fields, exec runs the window, and WriteBack stores the
 * differences after OK. The two pressures live in systolic and diastolic, which CheckPressure
 * updates from the fields when one loses the focus and again in Confirm; the other values are read
 * from the controls only in WriteBack. The flag checking_ is shared by Confirm and eventFilter, so
 * that focus changes caused by a check do not start another one.
 */
#include "records/examdata.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/windowplacement.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "records/entrykeys.h"
#include "records/groupregsunit.h"
#include "records/setup.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"

namespace R = FormText::Records;

namespace {

constexpr int kExamDataHelpContext = 102200;
constexpr int kDoctorHelpContext = 106200;
constexpr int kSystMin = 60, kSystMax = 300, kDiastMin = 20, kDiastMax = 200;

// A stored 0 and NotDefined both mean that there is no value. Mapping them to one marker here
// keeps WriteBack from seeing a change between a stored 0 and an empty field.
int Pressure(int stored) { return stored == 0 ? NotDefined : stored; }

// The counterpart of CheckPressure, which reads an empty field back as NotDefined.
QString PressureText(int value) {
  return value == NotDefined || value == 0 ? QString() : QString::number(value);
}

QDateTime FromDayNumber(double dateTime) {
  const z8::DateParts p = z8::DecodeDateTime(dateTime);
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

QString ShownDate(double day) { return QLatin1Char(' ') + DateText(day) + QLatin1Char(' '); }

// Samples of entry 1's lead 0: the recording length the examination has now.
int CurrentDuration(Examination& exam) {
  // Without an entry 1 there is no buffer to measure, so the length that is also the default
  // choice is returned.
  if (exam.entries.size() < 2) return TExamDataForm::kTwoMinutes;
  return static_cast<int>(exam.entries[1]->GetSignal(0)->samples.size());
}

}  // namespace

TExamDataForm::TExamDataForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      systolic(NotDefined),
      diastolic(NotDefined) {
  setObjectName("ExamDataForm");
  setWindowTitle(FormStr(R::ExamDataCaption));
  setProperty("helpContext", kExamDataHelpContext);

  auto label = [this](int text) { return new QLabel(FormStr(text), this); };
  auto edit = [this](const char* name, int maxLength) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setMaxLength(maxLength);
    return e;
  };
  STDate = new QLabel(this);
  STDate->setObjectName("STDate");
  STTime = new QLabel(this);
  STTime->setObjectName("STTime");
  RxClock1 = new QLabel(this);
  RxClock1->setObjectName("RxClock1");
  // Only set up here; showEvent starts it, and only when no fixed time is shown.
  clock_ = new QTimer(this);
  clock_->setInterval(1000);
  connect(clock_, &QTimer::timeout, this,
          [this] { RxClock1->setText(QTime::currentTime().toString(QStringLiteral(" hh:mm:ss "))); });

  EditAPSyst = edit("EditAPSyst", 3);
  EditAPDiast = edit("EditAPDiast", 3);
  for (QLineEdit* e : {EditAPSyst, EditAPDiast}) e->setFixedWidth(e->fontMetrics().horizontalAdvance("0000") + 12);

  GroupBoxDur = new QGroupBox(this);
  GroupBoxDur->setObjectName("GroupBoxDur");
  RB2min = new QRadioButton(FormStr(R::Exam2Minutes), GroupBoxDur);
  RB2min->setObjectName("RB2min");
  // Both radio buttons have GroupBoxDur as parent, which makes them exclusive, so checking one
  // clears the other.
  RB2min->setChecked(true);
  RB5min = new QRadioButton(FormStr(R::Exam5Minutes), GroupBoxDur);
  RB5min->setObjectName("RB5min");
  auto* durLayout = new QHBoxLayout(GroupBoxDur);
  durLayout->addWidget(RB2min);
  durLayout->addWidget(RB5min);

  EditDoctor = edit("EditDoctor", 32);
  // Read-only, so the name changes only through FillFromExamination or the doctors page. WriteBack
  // later looks the doctor up by this text.
  EditDoctor->setReadOnly(true);
  ButtonDoctorMore = new QPushButton(FormStr(R::ExamMore), this);
  ButtonDoctorMore->setObjectName("ButtonDoctorMore");
  ButtonDoctorMore->setToolTip(FormStr(R::ExamDoctorHint));
  ButtonDoctorMore->setProperty("helpContext", kDoctorHelpContext);
  EditGroup = edit("EditGroup", 64);
  EditGroup->setReadOnly(true);
  ButtonGroupMore = new QPushButton(FormStr(R::ExamMore), this);
  ButtonGroupMore->setObjectName("ButtonGroupMore");
  ButtonGroupMore->setToolTip(FormStr(R::ExamGroupHint));
  for (QPushButton* b : {ButtonDoctorMore, ButtonGroupMore}) {
    b->setFocusPolicy(Qt::ClickFocus);  // Tab passes them over
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(">>") + 20);
    b->setAutoDefault(false);
  }
  EditDiagnose = edit("EditDiagnose", 45);
  EditComments = edit("EditComments", 45);
  for (QLineEdit* e : {EditDoctor, EditGroup, EditDiagnose, EditComments})
    e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QString(34, QChar(u'Ш'))) / 1);

  BitBtnOK = new QPushButton(FormStr(FormText::Ok), this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->setToolTip(FormStr(R::ExamOkHint));
  SBEscape = new QPushButton(FormStr(R::ExamBack), this);
  SBEscape->setObjectName("SBEscape");
  SBEscape->setToolTip(FormStr(R::ExamBackHint));
  SBEscape->setFocusPolicy(Qt::ClickFocus);
  SBCancel = new QPushButton(FormStr(FormText::Cancel), this);
  SBCancel->setObjectName("SBCancel");
  SBCancel->setToolTip(FormStr(R::ExamCancelHint));
  SBCancel->setFocusPolicy(Qt::ClickFocus);
  // With no auto-default button, an Enter that reaches QDialog itself presses nothing, and Enter
  // stays free for stepping through the fields.
  for (QPushButton* b : {BitBtnOK, SBEscape, SBCancel}) b->setAutoDefault(false);

  // Captions stand right-aligned 12 pixels before their fields.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  // The caption lambda holds row by reference and places its label in the current row; the add
  // that follows moves on with row++. Each caption must therefore come before its field, or the
  // two land in different rows.
  int row = 0;
  auto caption = [&](int text) {
    QLabel* l = label(text);
    grid->addWidget(l, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    return l;
  };
  caption(R::ExamDate);
  auto* when = new QHBoxLayout;
  when->addWidget(STDate);
  when->addSpacing(24);
  when->addWidget(label(R::ExamTime));
  when->addWidget(STTime);
  when->addWidget(RxClock1);
  when->addStretch();
  grid->addLayout(when, row++, 1);
  caption(R::ExamPressure);
  auto* pressure = new QHBoxLayout;
  pressure->addWidget(EditAPSyst);
  pressure->addWidget(new QLabel(QStringLiteral("/"), this));
  pressure->addWidget(EditAPDiast);
  pressure->addWidget(label(R::ExamPressureUnit));
  pressure->addStretch();
  grid->addLayout(pressure, row++, 1);
  caption(R::ExamRecording);
  grid->addWidget(GroupBoxDur, row++, 1, Qt::AlignLeft);
  caption(R::ExamDoctor);
  auto* doctor = new QHBoxLayout;
  doctor->addWidget(EditDoctor, 1);
  doctor->addWidget(ButtonDoctorMore);
  grid->addLayout(doctor, row++, 1);
  caption(R::ExamGroup);
  auto* group = new QHBoxLayout;
  group->addWidget(EditGroup, 1);
  group->addWidget(ButtonGroupMore);
  grid->addLayout(group, row++, 1);
  caption(R::ExamDiagnose);
  grid->addWidget(EditDiagnose, row++, 1);
  caption(R::ExamComment);
  grid->addWidget(EditComments, row++, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(SBEscape);
  buttons->addWidget(SBCancel);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  // The same order as the list handed to DataEntryKeys below. Keep both in step, or Tab and Enter
  // will walk the fields differently.
  setTabOrder(EditAPSyst, EditAPDiast);
  setTabOrder(EditAPDiast, RB2min);
  setTabOrder(RB2min, RB5min);
  setTabOrder(RB5min, EditDoctor);
  setTabOrder(EditDoctor, EditGroup);
  setTabOrder(EditGroup, EditDiagnose);
  setTabOrder(EditDiagnose, EditComments);
  setTabOrder(EditComments, BitBtnOK);

  connect(BitBtnOK, &QPushButton::clicked, this, &TExamDataForm::Confirm);
  // Back and leave close at once, without the pressure checks of Confirm, and their results keep
  // ShowExamDataForm from calling WriteBack.
  connect(SBEscape, &QPushButton::clicked, this, [this] { done(kModalBack); });
  connect(SBCancel, &QPushButton::clicked, this, [this] { done(kModalLeave); });
  connect(ButtonDoctorMore, &QPushButton::clicked, this, &TExamDataForm::ButtonDoctorMoreClick);
  connect(ButtonGroupMore, &QPushButton::clicked, this, &TExamDataForm::ButtonGroupMoreClick);

  // Must come after the last child is created: the list needs its controls, and findChildren below
  // finds only the widgets that exist by now. A widget added later would miss the window's filter
  // and with it Ctrl+Enter.
  keys_ = new DataEntryKeys(this,
                            {EditAPSyst, EditAPDiast, RB2min, RB5min, EditDoctor, EditGroup, EditDiagnose,
                             EditComments, BitBtnOK},
                            kModalBack);
  // Installed after the entry keys, so that the window sees keys first.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

void TExamDataForm::FillFromExamination(Examination* exam, bool fresh) {
  exam_ = exam;
  ExaminationEntry* entry0 = exam->Entry(0);
  // An examination without an entry 0 shows both pressures empty.
  systolic = entry0 ? Pressure(entry0->systPressure) : NotDefined;
  diastolic = entry0 ? Pressure(entry0->diastPressure) : NotDefined;
  leadSystem = exam->leadSystem;
  // Used below to pick the radio button: 120000 or 0 samples check RB2min, and any other length,
  // say 150000, checks RB5min.
  duration = CurrentDuration(*exam);
  doctorName = exam->doctor.name;
  patientId = exam->patient.id;
  TZ8DataModule* module = Z8DataModule;
  // Without a connected archive the groups field stays empty.
  groupNames = module && module->Connected() ? module->GetGroupNamesForPatient(patientId) : std::string();
  diagnose = exam->diagnose;
  comment = exam->comment;

  setWindowTitle(exam->patient.name.empty() ? FormStr(R::ExamDataCaption)
                                            : FormStr(R::ExamDataCaption) + ResStr(Z8res::_Defis) +
                                                  QString::fromStdString(exam->patient.name));

  const double today = z8::Today();
  // The first pass for a new patient starts from blank values, though the doctor and the groups
  // read above are kept. Clearing STTime is also the sign for showEvent to display the running
  // clock.
  if (exam->state == StateNewPatient && fresh) {
    systolic = diastolic = NotDefined;
    leadSystem = 'S';
    duration = kTwoMinutes;
    diagnose.clear();
    comment.clear();
    STDate->setText(ShownDate(today));
    STTime->clear();
  } else if (exam->state == StateArchivedPatient) {
    // Unlike the fresh case, the diagnosis and the lead system of the examination are carried
    // over; only the pressures, the length and the comment start anew.
    systolic = diastolic = NotDefined;
    duration = kTwoMinutes;
    comment.clear();
    STDate->setText(ShownDate(today));
    STTime->clear();
  } else {
    // Reached also by a new patient on a later pass, who gets today's date but the time taken from
    // creationDate. The text in STTime makes showEvent hide the running clock.
    const QDateTime created = FromDayNumber(exam->creationDate);
    STDate->setText(ShownDate(exam->state == StateNewPatient ? today : exam->creationDate));
    STTime->setText(created.time().toString(QStringLiteral(" hh:mm:ss ")));
  }

  EditAPSyst->setText(PressureText(systolic));
  EditAPDiast->setText(PressureText(diastolic));
  (duration == kTwoMinutes || duration == 0 ? RB2min : RB5min)->setChecked(true);
  EditDiagnose->setText(QString::fromStdString(diagnose));
  EditComments->setText(QString::fromStdString(comment));
  EditDoctor->setText(QString::fromStdString(doctorName));
  EditGroup->setText(QString::fromStdString(groupNames));

  // Looks for the examination's doctor in the same data set from which ButtonDoctorMoreClick takes
  // the name after the doctors page closes.
  if (module && module->Connected())
    module->ReopenAndLocate(module->DataSetDoctors, Z8res::_arg_DOCTOR_ID,
                            FieldValue(static_cast<std::int64_t>(exam->doctor.id)));

  // A stored recording keeps its length.
  RB2min->setEnabled(!DurationLocked());
  RB5min->setEnabled(!DurationLocked());
  EditAPSyst->setFocus();
  changed = false;
}

// Both the radio buttons and WriteBack ask this, so a length that cannot be picked is not written
// either. Before an examination is set the answer is false.
bool TExamDataForm::DurationLocked() const {
  return exam_ && (exam_->state == StateStored || exam_->state == StateRecordedNew);
}

// Compares everything first and touches the examination only if something differs. The pressures
// come from the members, not from the field texts, so this relies on Confirm having accepted them.
// The groups are absent here because their editor stores them itself.
bool TExamDataForm::WriteBack() {
  changed = false;
  if (!exam_) return false;
  Examination& exam = *exam_;
  // For a locked recording the chosen length equals this one, so the length cannot count as a
  // change.
  const int current = CurrentDuration(exam);
  // A recorded or stored signal is never cut or padded: its length is its length.
  const int chosen = DurationLocked() ? current : (RB2min->isChecked() ? kTwoMinutes : kFiveMinutes);
  const std::string newDiagnose = EditDiagnose->text().toStdString();
  const std::string newComment = EditComments->text().toStdString();
  const std::string newDoctor = EditDoctor->text().toStdString();

  ExaminationEntry* entry0 = exam.Entry(0);
  // The comparison is with the stored values, not with what the window showed at first. An
  // archived patient with 130/80 stored starts with empty fields; leaving them empty counts as a
  // change and stores NotDefined for both.
  const int storedSyst = entry0 ? Pressure(entry0->systPressure) : NotDefined;
  const int storedDiast = entry0 ? Pressure(entry0->diastPressure) : NotDefined;
  changed = storedSyst != systolic || storedDiast != diastolic || exam.leadSystem != leadSystem ||
            current != chosen || exam.diagnose != newDiagnose || exam.comment != newComment ||
            exam.doctor.name != newDoctor;
  if (!changed) return false;

  if (entry0) {
    entry0->systPressure = systolic;
    entry0->diastPressure = diastolic;
  }
  exam.leadSystem = leadSystem;
  // Going from two to five minutes appends 180000 zero samples to the 120000 there; going back
  // cuts the end off. The size test matches the one in CurrentDuration.
  if (exam.entries.size() >= 2 && !DurationLocked()) {
    ExaminationEntry& single = *exam.entries[1];
    // Only the single-lead entry's buffer is the rhythm recording's to size.
    if (single.kind & EntryKindSingleLead)
      single.GetSignal(0)->samples.resize(static_cast<std::size_t>(chosen), 0);
  }
  exam.SetDiagnose(newDiagnose);
  exam.SetComment(newComment);
  // An unchanged name keeps its doctor, whose id the cached list may not find.
  if (exam.doctor.name != newDoctor) {
    // Without a data module there is nothing to search, and an empty Doctor replaces the old one.
    TZ8DataModule* module = Z8DataModule;
    exam.SetDoctor(module ? module->FindDoctorByName(newDoctor) : Doctor());
  }
  return true;
}

void TExamDataForm::ShowError(const QString& text) {
  // Captioned as this window, not as the patient card that shares the road with it.
  QMessageBox box(QMessageBox::Critical, FormStr(R::ExamDataCaption), text, QMessageBox::Ok, this);
  box.exec();
}

// Reads one field into its member and returns whether it was accepted. A refusal shows its message
// and puts the focus back. With checkOrder false the value is not compared with the other half of
// the pair.
bool TExamDataForm::CheckPressure(QLineEdit* edit, bool systolicField, bool checkOrder) {
  edit->setText(edit->text().trimmed());
  int& value = systolicField ? systolic : diastolic;
  if (edit->text().isEmpty()) {
    // An empty field is accepted here; whether the other half may stand alone is left to
    // BitBtnOkEnter.
    value = NotDefined;
    return true;
  }
  bool ok = false;
  const int number = edit->text().toInt(&ok);
  auto refuse = [&](int message) {
    ShowError(ResStr(message));
    edit->setFocus();
    return false;
  };
  if (!ok) return refuse(systolicField ? Z8res::_APSystError : Z8res::_APDyastError);
  // Taken over before the range checks: a typed 400 is refused but stays in systolic as well as in
  // the field. The members are therefore final only after Confirm has passed.
  value = number;
  // The limits themselves are accepted: 60 and 300 pass for the systolic value, 59 and 301 do not.
  if (systolicField && (number < kSystMin || number > kSystMax)) return refuse(Z8res::_AcceptedAPSyst);
  if (!systolicField && (number < kDiastMin || number > kDiastMax)) return refuse(Z8res::_AcceptedAPDiast);
  // Equal values are refused too: 120/80 passes, 120/120 does not. With one half undefined there
  // is nothing to compare.
  if (checkOrder && systolic != NotDefined && diastolic != NotDefined && diastolic >= systolic)
    return refuse(systolicField ? Z8res::_APSystMoreDiast : Z8res::_APDiastLessSyst);
  return true;
}

bool TExamDataForm::EditAPSystExit() { return CheckPressure(EditAPSyst, true, true); }
bool TExamDataForm::EditAPDiastExit() { return CheckPressure(EditAPDiast, false, true); }

// Accepts a whole pair or none at all; with one half missing, the focus goes to the field that has
// to be filled.
bool TExamDataForm::BitBtnOkEnter() {
  if (systolic != NotDefined && diastolic == NotDefined) {
    ShowError(ResStr(Z8res::_NoAPDiast));
    EditAPDiast->setFocus();
    return false;
  }
  if (diastolic != NotDefined && systolic == NotDefined) {
    ShowError(ResStr(Z8res::_NoAPSyst));
    EditAPSyst->setFocus();
    return false;
  }
  // Zero or less becomes NotDefined, the one marker that the order check and WriteBack compare
  // with.
  if (systolic <= 0) systolic = NotDefined;
  if (diastolic <= 0) diastolic = NotDefined;
  return true;
}

void TExamDataForm::Confirm() {
  // A check already under way, from here or from eventFilter, has to finish first; a message box
  // runs its own event loop, in which further events can arrive.
  if (checking_) return;
  // Suppose 120/80 is held and 75/50 stands in the fields. Comparing the new 75 with the old 80
  // would refuse a valid pair, so only the second call compares. The calls stop at the first
  // refusal, which gives one message at a time.
  checking_ = true;
  // Both fields are checked again: a value refused on leaving its field stays
  // typed, and the pair is only taken over when it is whole and plausible.
  // The order is checked once both values are taken over.
  const bool ok = CheckPressure(EditAPSyst, true, false) && CheckPressure(EditAPDiast, false, true) &&
                  BitBtnOkEnter();
  checking_ = false;
  if (ok) done(mrOk);
}

// Takes the name from the record that is current in the doctors data set when the page closes with
// OK. Only the field changes here; the examination gets its doctor in WriteBack.
void TExamDataForm::ButtonDoctorMoreClick() {
  TZ8DataModule* module = Z8DataModule;
  if (!SetupDlg || !module) return;
  if (SetupDlg->ShowPage(this, TSetupDlg::PageDoctors) != mrOk) return;
  BrowseDataSet& doctors = module->DataSetDoctors;
  EditDoctor->setText(doctors.IsNull(Z8res::_arg_Name) ? QString()
                                                       : QString::fromStdString(doctors.AsString(Z8res::_arg_Name)));
}

// The groups editor stores the membership on its own OK, so cancelling this window afterwards does
// not undo it. Only the displayed names are taken over here.
void TExamDataForm::ButtonGroupMoreClick() {
  TZ8DataModule* module = Z8DataModule;
  if (!module) return;
  QString names;
  if (ShowGroupsEditor(this, *module, patientId, names) == mrOk) EditGroup->setText(names);
}

void TExamDataForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A form 500 pixels high is centred as if it were 400: its top lies 200 above the middle of the
  // active window and its bottom 300 below.
  QWidget* active = QApplication::activeWindow();
  // Over the active window the form is centred as if it were four fifths of
  // its height: it stands a tenth of its height below the middle.
  if (active && active != this)
    PlaceWithinScreen(this, CentredOver(active->frameGeometry(), QSize(width(), height() * 4 / 5)), size());
  else
    PlaceWithinScreen(this, CentredOver(AvailableAreaOf(this), size()), size());
  // FillFromExamination decides this by filling or clearing STTime, so it has to run before the
  // window is shown.
  const bool fixedTime = !STTime->text().isEmpty();
  STTime->setVisible(fixedTime);
  RxClock1->setVisible(!fixedTime);
  if (!fixedTime) {
    // Set at once, since the timer first fires a second later and the label would be blank until
    // then.
    RxClock1->setText(QTime::currentTime().toString(QStringLiteral(" hh:mm:ss ")));
    clock_->start();
  }
  EditAPSyst->setFocus();
}

bool TExamDataForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Works from any child that was there when the filters were installed. DataEntryKeys ignores
    // keys with Ctrl, so the two do not collide.
    if ((key->modifiers() & Qt::ControlModifier) && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      Confirm();
      return true;
    }
    if (watched == EditAPSyst || watched == EditAPDiast) {
      // Only digits and Backspace can be typed; keys without text pass on.
      const QString text = key->text();
      // A typed letter is swallowed, while Enter, whose text is not printable, goes on to the
      // entry keys. Ctrl combinations pass as well, so text can be pasted; CheckPressure refuses
      // it if it is not a number.
      if (!text.isEmpty() && key->key() != Qt::Key_Backspace && !(key->modifiers() & Qt::ControlModifier)) {
        const QChar c = text.at(0);
        if (c.isPrint() && !(c >= u'0' && c <= u'9')) return true;
      }
    }
  } else if (event->type() == QEvent::FocusOut && !checking_ && isVisible()) {
    // Leaving the window for another one is not leaving the field.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool leftWindow = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    if (!leftWindow && (watched == EditAPSyst || watched == EditAPDiast)) {
      // A refusal sets the focus back to this field, which can send the other one a FocusOut.
      // Without the flag that field would be checked in turn and could raise a second message.
      checking_ = true;
      CheckPressure(static_cast<QLineEdit*>(watched), watched == EditAPSyst, true);
      checking_ = false;
    }
  } else if (event->type() == QEvent::FocusIn && watched == BitBtnOK && !checking_) {
    // Entering OK tests only that the pair is complete. The result can be dropped, as the focus
    // has already been moved and Confirm repeats the test.
    checking_ = true;
    BitBtnOkEnter();
    checking_ = false;
  }
  return QDialog::eventFilter(watched, event);
}

// QDialog sends Esc and the title bar's close button here, so both count as stepping back instead
// of giving the standard rejected result.
void TExamDataForm::reject() { done(kModalBack); }

// The examination must not be null, since it is read at once. `changed` is false for every result
// but OK, whatever the caller passed in.
int ShowExamDataForm(QWidget* owner, Examination* exam, bool fresh, bool& changed) {
  TExamDataForm form(owner);
  form.FillFromExamination(exam, fresh);
  const int result = form.exec();
  changed = false;
  if (result == mrOk) changed = form.WriteBack();
  return result;
}
