// The record windows on real archives of the embedded engine: the duplicate
// dialog, the groups editor, the doctors and groups of the settings dialog, and
// the pictures of the settings dialog's pages.

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/formtexts.h"
#include "app/restext.h"
#include "archive/archivetext.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "records/datasetgrid.h"
#include "records/examdata.h"
#include "records/groupregsunit.h"
#include "records/namedialogs.h"
#include "records/precheckunit.h"
#include "records/setup.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"
#include "tests/support/filemodes.h"
#include "tests/support/windowwait.h"

namespace fs = std::filesystem;

namespace {

// The initialiser does the work: it registers the engine environment during static initialisation,
// before the tests are run. The pointer is not read afterwards, hence maybe_unused, and GoogleTest
// owns and deletes the object.
[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Gives each test its own archive: a copy of one template, opened by a data module, with a main
// form and a settings dialog built on top. The program's windows find these through the globals
// Z8DataModule, MainECGForm8 and SetupDlg, so tests in this fixture cannot run side by side in one
// process.
class RecordsDb : public ::testing::Test {
 protected:
  // Runs once before the first test. Building the template archive here lets SetUp get by with a
  // file copy for each test.
  static void SetUpTestSuite() {
    TestApp();
    IsolateEmbeddedEngine();
    std::string error;
    templatePath_ = TemplateArchive("records-template", error);
    ASSERT_FALSE(templatePath_.empty()) << error;
  }

  // The order matters. The secret store and the scoped settings are replaced first, so that the
  // module and the windows already meet them while being built, and the folder is filled before
  // the module is created over it.
  void SetUp() override {
    SetProgramSecretStore(&secrets_);
    ClearTerminateRequest();
    folder_ = FreshTestFolder("records");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    // copy_file without options throws when the target exists, so these copies need a folder that
    // does not hold the files yet.
    fs::copy_file(fs::path(Z8_BIN_DIR) / "patch.8.4.sql", folder_ / "patch.8.4.sql");
    fs::copy_file(fs::path(Z8_BIN_DIR) / "patch.8.5.sql", folder_ / "patch.8.5.sql");
    fs::copy_file(fs::path(Z8_BIN_DIR) / "patch.8.6.sql", folder_ / "patch.8.6.sql");
    // Tests write to this copy, so the template stays as it was for the next test.
    fs::copy_file(templatePath_, folder_ / "a.fdb");
    module_ = std::make_unique<TZ8DataModule>(folder_, &ui_);
    // The C locale keeps displayed numbers and dates independent of the machine the tests run on.
    module_->SetDisplayLocale(QLocale::c());
    Z8DataModule = module_.get();
    // Connect returns an error text, and an empty one means success. On failure the assertion
    // leaves SetUp with form_ and setup_ still null. GoogleTest then skips the test body but still
    // calls TearDown.
    ASSERT_EQ(module_->Connect(FBSettings("", 3050, (folder_ / "a.fdb").string(), "SYSDBA", "masterkey")), "");
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
    // The list stands for the command line. With the program name alone the dialog is the ordinary
    // one, without the administrator's command.
    setup_ = std::make_unique<TSetupDlg>(nullptr, QStringList{"Zelmora8"});
    SetupDlg = setup_.get();
  }
  // Takes things down in the reverse order of SetUp: the windows go first, while the module they
  // work with is still connected.
  void TearDown() override {
    setup_.reset();
    form_.reset();
    MainECGForm8 = nullptr;
    // Null when SetUp threw before creating the module, for example because a file could not be
    // copied.
    if (module_) {
      module_->CloseDataSets();
      module_->Disconnect();
    }
    Z8DataModule = nullptr;
    module_.reset();
    // The store is a member of the fixture and dies with it, so the program must not keep its
    // address into the next test.
    SetProgramSecretStore(nullptr);
  }

  // The birth date is the same for every patient stored here, so two of them differ just in name,
  // code and sex. Callers use the id of the returned copy, which AddPatient fills in.
  Patient StorePatient(const std::string& name, const std::string& code, char sex = 'M') {
    Patient p;
    p.name = name;
    p.privateCode = code;
    p.sex = sex;
    p.birthDate = z8::EncodeDate(1956, 4, 12);
    module_->AddPatient(p, false);
    return p;
  }
  // An id of 0 goes in with a new group, and the id the archive gave it is read back from the same
  // object.
  int AddGroup(const std::string& name) {
    MedicalGroup g(0, name);
    module_->AddGroup(g);
    return g.id;
  }
  int AddDoctor(const std::string& name) {
    Doctor d(0, name);
    module_->AddDoctor(d);
    // The doctor is written straight through the module, so the list of doctors has to be loaded
    // again before a window can show the new one.
    module_->LoadReferenceLists(RefDoctors);
    return d.id;
  }
  std::vector<std::string> GroupNamesOf(int patientId) {
    std::vector<std::string> names;
    for (const MedicalGroup& g : module_->GetGroupsForPatient(patientId)) names.push_back(g.name);
    // Sorted so that comparisons do not depend on the order in which the archive returns the
    // groups.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Keeps the order of the rows, since several tests check the order and not just the content.
  static QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }

  static inline fs::path templatePath_;
  MemorySecretStore secrets_;
  // Declared before module_, which holds its address: members are destroyed in reverse order, so
  // the module goes first.
  RecordingUi ui_;
  fs::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TZ8DataModule> module_;
  std::unique_ptr<TMainECGForm8> form_;
  std::unique_ptr<TSetupDlg> setup_;
};

// --- Duplicate-patient dialog ------------------------------------------------------

TEST_F(RecordsDb, DuplicateDialogResults) {
  // The newcomer's name is the common beginning of both stored names, and sex and birth date
  // agree, so both patients are offered. PrecheckPatient then reports the answer as a number: -1
  // for cancelled, 0 for a new patient, otherwise the id of the chosen one.
  const Patient first = StorePatient("Кузнецов Андрей Ильич", "A-1");
  const Patient second = StorePatient("Кузнецов Андрей Петрович", "A-2");
  RecordsPrecheckDialog dialog;
  module_->SetPrecheckDialog(&dialog);
  Patient newcomer;
  newcomer.name = "Кузнецов Андрей";
  newcomer.sex = 'M';
  newcomer.birthDate = first.birthDate;

  ModalWatcher watcher;
  // An ASSERT inside the lambda leaves the lambda and not the test. This flag, checked after the
  // call, shows that the handler ran through to the picture.
  bool pictured = false;
  watcher.dialog = [&](QDialog* d) {
    auto* form = dynamic_cast<TPrecheckForm*>(d);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->DBGridEh1->model()->rowCount(), 2);
    EXPECT_EQ(form->DBGridEh1->model()->index(0, 2).data().toString(), QString::fromUtf8("муж"));
    // Keeping the patient apart is what a stray Enter does.
    EXPECT_TRUE(form->BBNew->isDefault());
    EXPECT_TRUE(z8test::FocusChildBecomes(form, form->BBNew));
    pictured = SavePicture(*form, "duplicate.png");
    QTest::keyClick(form->BBNew, Qt::Key_Escape);
  };
  EXPECT_EQ(module_->PrecheckPatient(newcomer, 0), -1);
  EXPECT_TRUE(pictured);

  // Replacing the handler is enough to answer the next dialog differently, since PrecheckPatient
  // brings up the dialog again on each call.
  watcher.dialog = [](QDialog* d) { static_cast<TPrecheckForm*>(d)->BBNew->click(); };
  EXPECT_EQ(module_->PrecheckPatient(newcomer, 0), 0);

  // "Выбранный" without moving takes the first row; Enter in the grid the row moved to.
  watcher.dialog = [](QDialog* d) { static_cast<TPrecheckForm*>(d)->BBSelected->click(); };
  EXPECT_EQ(module_->PrecheckPatient(newcomer, 0), first.id);
  // The first row is current when the dialog opens, as the check above shows. One Down therefore
  // lands on the second row, and Return there accepts it without any button.
  watcher.dialog = [](QDialog* d) {
    auto* form = static_cast<TPrecheckForm*>(d);
    form->DBGridEh1->setFocus();
    QTest::keyClick(form->DBGridEh1, Qt::Key_Down);
    QTest::keyClick(form->DBGridEh1, Qt::Key_Return);
  };
  EXPECT_EQ(module_->PrecheckPatient(newcomer, 0), second.id);
  EXPECT_TRUE(watcher.texts.isEmpty());  // registering asks nothing more
}

// Passing 1 where the previous test passed 0 checks a patient who is already stored. The button
// now reads "Переместить", and choosing a row asks for confirmation before the dialog gives its
// result.
TEST_F(RecordsDb, MovingAnEditedPatientToAnotherIsConfirmedFirst) {
  const Patient first = StorePatient("Орлова Мария Ивановна", "B-1", 'F');
  const Patient edited = StorePatient("Орлова Мария", "B-2", 'F');
  RecordsPrecheckDialog dialog;
  module_->SetPrecheckDialog(&dialog);
  ModalWatcher watcher;
  // The first confirmation is answered No, the second Yes.
  int confirmations = 0;
  // The counter is raised before the comparison: the first question sees 1 and gets "Button7", the
  // second sees 2 and gets "Button6".
  watcher.choose = [&](const QString&) { return QString(++confirmations == 1 ? "Button7" : "Button6"); };
  // The presses run outside the watcher's own poll, so that it can answer the
  // confirmations they bring up.
  int shown = 0;
  // Read between the two presses, since after the second one the dialog is closed and its
  // visibility would tell nothing about the No.
  bool stayedOpen = false;
  watcher.dialog = [&](QDialog* d) {
    // The handler can be called again for the same dialog while it stays open. Without this guard
    // each call would queue another pair of presses.
    if (shown++ > 0) return;
    auto* form = static_cast<TPrecheckForm*>(d);
    EXPECT_EQ(form->BBSelected->text(), QString::fromUtf8("Переместить"));
    EXPECT_EQ(form->DBGridEh1->model()->index(0, 2).data().toString(), QString::fromUtf8("жен"));
    // The form pointer is captured by value because it is a local of the handler, which has
    // returned by the time the timer fires. The rest is captured by reference and lives until
    // PrecheckPatient returns. With form as the context, the presses are dropped if the dialog is
    // destroyed first.
    QTimer::singleShot(0, form, [&, form] {
      form->BBSelected->click();
      stayedOpen = form->isVisible();
      form->BBSelected->click();
    });
  };
  EXPECT_EQ(module_->PrecheckPatient(edited, 1), first.id);
  EXPECT_EQ(confirmations, 2);
  EXPECT_TRUE(stayedOpen);  // after the No
  // An assertion rather than an expectation, because the next line indexes the list.
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_TRUE(watcher.texts[0].contains(QString::fromUtf8("«Орлова Мария Ивановна»")));
}

// --- Groups editor -------------------------------------------------------------------

TEST_F(RecordsDb, GroupsEditorMovesConfirmsAndStoresTheMembership) {
  const Patient p = StorePatient("Соколов Олег Юрьевич", "C-1");
  const int a = AddGroup("Астма");
  const int b = AddGroup("Бронхит");
  AddGroup("Гипертония");
  AddGroup("Диабет");
  // Four groups with the patient in one of them: the editor has to start with one name on the
  // selected side and three on the other.
  module_->AddPatientToGroup(p.id, b);

  {
    // Unchanged: no archive operation, the names as the list holds them.
    TGroupsEditorForm editor(nullptr, *module_);
    editor.Fill(p.id);
    EXPECT_EQ(Items(editor.ListBoxSelected), QStringList{QString::fromUtf8("Бронхит")});
    EXPECT_EQ(Items(editor.ListBoxAll).join(','), QString::fromUtf8("Астма,Гипертония,Диабет"));
    // Moving chosen groups needs a selection, and nothing is selected after Fill. Moving all of
    // them needs just a list that is not empty.
    EXPECT_FALSE(editor.SBRegister->isEnabled());
    EXPECT_TRUE(editor.SBRegisterAll->isEnabled());
    editor.SBOkClick();
    EXPECT_EQ(editor.ResultText(), QString::fromUtf8("Бронхит"));
    EXPECT_EQ(GroupNamesOf(p.id), std::vector<std::string>{"Бронхит"});
  }
  {
    // Three chosen together arrive in reverse order.
    TGroupsEditorForm editor(nullptr, *module_);
    editor.Fill(p.id);
    // Rows 0, 1 and 2 are Астма, Гипертония and Диабет. They are added below Бронхит, which was
    // there already, with the last of them first.
    for (int i = 0; i < 3; ++i) editor.ListBoxAll->item(i)->setSelected(true);
    EXPECT_TRUE(editor.SBRegister->isEnabled());
    editor.SBRegister->click();
    EXPECT_EQ(Items(editor.ListBoxSelected).join(','), QString::fromUtf8("Бронхит,Диабет,Гипертония,Астма"));
    EXPECT_EQ(editor.ListBoxAll->count(), 0);
    editor.show();
    SavePicture(editor, "groups.png");
    editor.SBOkClick();
    // The text follows the order of the selected list. The archive is checked by count alone: one
    // old membership and three new ones make 4.
    EXPECT_EQ(editor.ResultText(), QString::fromUtf8("Бронхит, Диабет, Гипертония, Астма"));
    EXPECT_EQ(GroupNamesOf(p.id).size(), 4u);
  }
  {
    // Everything back and Cancel: nothing changes.
    QString text = "x";
    ModalWatcher watcher;
    watcher.dialog = [](QDialog* d) {
      auto* editor = static_cast<TGroupsEditorForm*>(d);
      editor->SBUnregisterAll->click();
      editor->SBCancel->click();
    };
    EXPECT_EQ(ShowGroupsEditor(nullptr, *module_, p.id, text), mrCancel);
    // The text held "x" before the call, so finding it empty shows that the editor clears it on
    // Cancel too.
    EXPECT_TRUE(text.isEmpty());
    // The moves had changed the editor's lists alone. The archive is written on OK, so all four
    // memberships are still there.
    EXPECT_EQ(GroupNamesOf(p.id).size(), 4u);
    // Everything back and OK: every group left.
    watcher.dialog = [](QDialog* d) {
      auto* editor = static_cast<TGroupsEditorForm*>(d);
      editor->SBUnregisterAll->click();
      editor->SBOk->click();
    };
    EXPECT_EQ(ShowGroupsEditor(nullptr, *module_, p.id, text), mrOk);
    // Empty here because no group is left, with mrOk telling this case apart from the cancelled
    // one above.
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(GroupNamesOf(p.id).empty());
  }
  (void)a;
}

// Both groups are moved to the selected side but not confirmed. Opening the settings and coming
// back fills the editor from the archive again, where the patient belongs to no group, so the
// moves are lost.
TEST_F(RecordsDb, GroupsSetupDropsUnconfirmedMovesAndShowsTheArchivesList) {
  const Patient p = StorePatient("Лебедев Иван Ильич", "D-1");
  AddGroup("Астма");
  const int b = AddGroup("Бронхит");
  TGroupsEditorForm editor(nullptr, *module_);
  editor.Fill(p.id);
  editor.SBRegisterAll->click();
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) {
    auto* setup = dynamic_cast<TSetupDlg*>(d);
    // Other dialogs are passed over, so the changes below are made just while the settings are
    // open.
    if (!setup) return;
    EXPECT_EQ(setup->PageControl->currentIndex(), TSetupDlg::PageGroups);
    // The archive is changed directly, without the dialog's own buttons. The editor can then show
    // the new names only by reading them again after the dialog closes.
    module_->ModifyGroup(MedicalGroup(b, "Бронхит хронический"));
    AddGroup("Язва");
    // Leaving by Escape shows that the refresh does not depend on the settings being confirmed.
    QTest::keyClick(setup->PageControl, Qt::Key_Escape);
  };
  editor.SBSetupClick();
  EXPECT_EQ(editor.ListBoxSelected->count(), 0);
  // The renamed group keeps its id and appears once, under the new name, next to the group added
  // meanwhile.
  EXPECT_EQ(Items(editor.ListBoxAll).join(','), QString::fromUtf8("Астма,Бронхит хронический,Язва"));
}

// --- Doctors and groups of the settings dialog ------------------------------------------

TEST_F(RecordsDb, DoctorsAreAddedEditedAndDeletedFromTheSettingsDialog) {
  const int a = AddDoctor("Абрамов Антон Антонович");
  const int b = AddDoctor("Борисов Борис Борисович");
  const int c = AddDoctor("Власов Виктор Викторович");
  TSetupDlg& setup = *setup_;
  setup.PageControl->setCurrentIndex(TSetupDlg::PageDoctors);
  setup.FormShow();
  setup.show();
  // This is the module's own data set, whose current record the dialog's buttons act on. Moving it
  // with Locate is how the test chooses a doctor.
  BrowseDataSet& doctors = module_->DataSetDoctors;
  ASSERT_EQ(doctors.RecordCount(), 3);
  EXPECT_TRUE(setup.SBEditDoctor->isEnabled());

  ModalWatcher watcher;
  watcher.dialog = [](QDialog* d) {
    auto* names = dynamic_cast<TDoctorNameDlg*>(d);
    ASSERT_NE(names, nullptr);
    // Lower case and stray spaces are entered on purpose, so that the stored name shows whether
    // normalisation took place.
    names->DoctorNameEdit->setText("  гришин   григорий ");
    names->SBOK->click();
  };
  setup.SBAddDoctorClick();
  ASSERT_EQ(doctors.RecordCount(), 4);
  // Adding leaves the new doctor current, so the fields read here belong to that record.
  EXPECT_EQ(doctors.AsString("NAME"), TZ8DataModule::NormalizePersonName("гришин григорий", 64));
  EXPECT_EQ(module_->FindDoctorByName(doctors.AsString("NAME")).id, static_cast<int>(doctors.AsInteger("DOCTOR_ID")));

  // Enter on the doctors page edits the current doctor instead of closing.
  doctors.Locate("DOCTOR_ID", FieldValue(std::int64_t{a}));
  watcher.dialog = [](QDialog* d) {
    auto* names = static_cast<TDoctorNameDlg*>(d);
    names->DoctorNameEdit->setText("Абрамов Антон Андреевич");
    names->SBOK->click();
  };
  QTest::keyClick(setup.DBGridDoctors, Qt::Key_Return);
  EXPECT_TRUE(setup.isVisible());
  EXPECT_EQ(module_->GetDoctor(a).name, "Абрамов Антон Андреевич");
  // The grid must still stand on the edited doctor after its data was reloaded under the new name.
  EXPECT_EQ(doctors.AsInteger("DOCTOR_ID"), a);

  // Deleting leaves the grid on the doctor that followed, the last one on the first row.
  doctors.Locate("DOCTOR_ID", FieldValue(std::int64_t{b}));
  // One question is recorded by the end of this call, which also shows that adding and editing
  // asked nothing.
  setup.SBDeleteDoctorClick();  // Yes is the first button
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], QString::fromUtf8("Удалить запись о докторе Борисов Борис Борисович ?"));
  EXPECT_EQ(doctors.AsInteger("DOCTOR_ID"), c);
  // Record numbers start at 0. Three doctors remain after the first deletion, so this goes to
  // record 2. Deleting it leaves two doctors and moves the grid to record 0.
  doctors.SetRecNo(doctors.RecordCount() - 1);
  QTest::keyClick(setup.DBGridDoctors, Qt::Key_Delete);
  EXPECT_EQ(doctors.RecordCount(), 2);
  EXPECT_EQ(doctors.RecNo(), 0);
  EXPECT_EQ(module_->GetDoctors().size(), 2u);
  setup.hide();
}

// A refused OK must store nothing at all: the colour chosen on another page is dropped together
// with the blank name, and the dialog stays open.
TEST_F(RecordsDb, AnEmptiedCentreNameKeepsTheDialogOpenAndStoresNoColour) {
  ModalWatcher watcher;
  TSetupDlg& dialog = *setup_;
  dialog.FormShow();
  dialog.PageControl->setCurrentIndex(TSetupDlg::PageColors);
  dialog.EditMedCenterName->setText("Поликлиника");
  // Ctrl+A selects the whole name, so the space typed next replaces it and the field holds a
  // single blank.
  QTest::keyClick(dialog.EditMedCenterName, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(dialog.EditMedCenterName, Qt::Key_Space);  // typed over: a blank name
  watcher.dialog = [](QDialog* d) {
    auto* colors = qobject_cast<QColorDialog*>(d);
    colors->setCurrentColor(Qt::red);
    colors->accept();
  };
  // Runs the colour dialog, which the handler answers with red. The new colour now waits in the
  // settings dialog for its OK.
  dialog.BtnColorClick(1);
  dialog.SBOKClick();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoMedCenter));
  // A QDialog starts with the result 0, and it is unchanged because SBOKClick did not close the
  // dialog.
  EXPECT_EQ(dialog.result(), 0);
  // The colours page was open before, so the dialog itself turned to the page that has the name
  // field.
  EXPECT_EQ(dialog.PageControl->currentIndex(), TSetupDlg::PageCommon);
  EXPECT_EQ(module_->GetMedicalCenter().name, "");
  // The default of -1 comes back when no value is stored, which shows that red was not written.
  EXPECT_EQ(TRegReader(QString::fromUtf8(Z8res::_MainKey) + Z8res::_KeySigScreen).ReadColor(Z8res::_KeyColorBgnd, -1), -1);
}

TEST_F(RecordsDb, TheSettingsPagesArePictured) {
  AddDoctor("Абрамов Антон Антонович");
  AddDoctor("Борисов Борис Борисович");
  AddGroup("Диспансерная");
  AddGroup("Реабилитация");
  module_->ModifyMedicalCenter(MedicalCenter("Городская поликлиника № 3", "Отделение функциональной диагностики"));
  // The main form was built without device sources, so the pictured devices are placed in its
  // lists by hand.
  form_->hidDevices.push_back(std::make_unique<DetectedCardiograph>("hid", "TS1-000417"));
  form_->ftdiDevices.push_back(std::make_unique<DetectedCardiograph>("ftdi", "K5T-2291"));
  // A dialog of its own instead of setup_, started with the administrator switch so that the
  // compression command appears in the picture.
  TSetupDlg setup(nullptr, {"Zelmora8", "Administrator"});
  setup.RefreshCardiographList(true);
  setup.FormShow();
  EXPECT_EQ(setup.EditMedCenterName->text(), QString::fromUtf8("Городская поликлиника № 3"));
  // The password is kept but never shown back.
  EXPECT_NE(setup.EditPassword->text(), QString("masterkey"));
  EXPECT_EQ(setup.EditPassword->echoMode(), QLineEdit::Password);
  setup.show();
  for (int page = 0; page < setup.PageControl->count(); ++page) {
    setup.PageControl->setCurrentIndex(page);
    // Lets the page just chosen be laid out and painted before it is pictured.
    QApplication::processEvents();
    // File names count from 1 while pages count from 0: page 0 gives settings-1.png, and it is
    // saved a second time as settings.png.
    const std::string name = "settings-" + std::to_string(page + 1) + ".png";
    EXPECT_TRUE(SavePicture(setup, name.c_str()));
    if (page == 0) SavePicture(setup, "settings.png");
  }
  setup.hide();
}

// " Доступен ?" on an archive file that cannot be written says what the
// start-up says of it, in the same sentence, with the engine's words after it.
TEST_F(RecordsDb, TheArchiveTestOnAReadOnlyFileSaysItCannotBeWrittenAsTheStartUpDoes) {
  const fs::path readOnly = folder_ / "read-only.fdb";
  fs::copy_file(templatePath_, readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  // Stored before FormShow, which fills the fields of the archive page from the settings. The
  // check of the file name below confirms that the dialog took this archive.
  FBSettings("", 3050, readOnly.string(), "SYSDBA", "").Write(ini, CurrentDbSection());
  TSetupDlg& setup = *setup_;
  setup.PageControl->setCurrentIndex(TSetupDlg::PageDB);
  setup.FormShow();
  ASSERT_EQ(setup.EditFileNameDB->text().toStdString(), readOnly.string());
  setup.show();
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    QApplication::activeModalWidget()->grab().save(
        QString::fromStdString((z8test::TestOutputFolder() / "settings-archive-read-only.png").string()));
    return QString();
  };
  std::string startUp;
  {
    // Lives until the end of the block, so it covers the dialog's test and the start-up connection
    // alike and is gone before the permissions are changed back.
    z8test::FileModesObeyed modes;
    setup.SBTest->click();
    // A second module, without a user interface, connects as the start-up does and returns its
    // message as text instead of showing it.
    TZ8DataModule starting(folder_);
    startUp = starting.Connect(FBSettings("", 3050, readOnly.string(), "SYSDBA", ""));
  }
  setup.hide();
  // Write access returns before the first assertion below, because a failed one would leave the
  // test with the file still read-only. The add option keeps the read permissions.
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(watcher.texts.size(), 1);
  const QString said = watcher.texts[0];
  // The expected sentence is put together from the program's own texts, so the test holds when
  // their wording changes.
  const QString sentence = ResStr(Z8res::_ConnectionError) +
                           QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::ReadOnlyArchive));
  EXPECT_EQ(said, sentence);
  EXPECT_TRUE(watcher.details[0].contains(QStringLiteral("read-write")))
      << "the engine's words stay, in the details: " << watcher.details[0].toStdString();
  // Word for word what the start-up's connection says.
  EXPECT_EQ(said, QString::fromStdString(startUp).replace(QStringLiteral("\n\r"), QStringLiteral("\n")));
}

// "Сжать" (the administrator's command of the settings' archive page) says
// when it has done its work, and what it found: the signals it compressed
// now, those compressed before, and those damaged and left as they were.
TEST_F(RecordsDb, CompressingTheArchiveSaysWhenItIsDoneAndWhatItFound) {
  const Patient p = StorePatient("Сжатов Сигнал Петрович", "C-1");
  std::unique_ptr<Examination> exam = z8test::SyntheticExamination('S', p.id, 2000, 1000);
  // The examination is stored before its entries, which belong to it. Its signals are written
  // compressed, as the 8 in the expected message shows.
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  module_->AddExaminationEntry(*exam, 1);
  {
    // One lead of the 12-lead entry in the previous generation's bare layout.
    const auto& samples = exam->entries[0]->signals.at(6)->samples;
    // A transaction of its own, committed inside the block, so that the changed signal is in the
    // archive before the command runs.
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(module_->Z8DataBase, tr,
                  "update SIGNAL set ECG = :ECG where NAME = '6' and EXAMINATION_ENTRY_ID = :EXAMINATION_ENTRY_ID");
    // The samples go in as raw memory, four bytes each. Giving the length explicitly keeps the
    // zero bytes, at which a plain C string would end.
    q.SetBlob("ECG", std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4));
    q.SetInt("EXAMINATION_ENTRY_ID", exam->entries[0]->id);
    q.Execute();
    tr.Commit();
  }
  // Ends the module's read transaction, so that its next reads begin in a new one that can see the
  // update committed above.
  module_->TransactionRO.Commit();
  TSetupDlg administrator(nullptr, QStringList{"Zelmora8", "administrator"});
  administrator.PageControl->setCurrentIndex(TSetupDlg::PageDB);
  administrator.show();
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    QApplication::activeModalWidget()->grab().save(
        QString::fromStdString((z8test::TestOutputFolder() / "settings-archive-compressed.png").string()));
    return QString();
  };
  administrator.RxSpeedButtonPackAll->click();
  administrator.hide();
  // The two entries hold nine signals: the one rewritten above is compressed now, and the other
  // eight already were.
  EXPECT_EQ(watcher.texts, QStringList{QString::fromUtf8("ЭКГ-данные в архиве сжаты.\nСжато сигналов: 1; уже были "
                                                         "сжаты: 8; повреждены и оставлены как есть: 0.")});
  // Pressed again: nothing is left to compress, and it says that too.
  watcher.choose = nullptr;
  // The second press finds the signal from the first among those compressed before, so the counts
  // go from 1, 8, 0 to 0, 9, 0. With choose cleared, the picture of the first message is not
  // overwritten.
  administrator.RxSpeedButtonPackAll->click();
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[1], FormStr(FormText::Records::DbPackAllDone).arg(0).arg(9).arg(0));
}

TEST_F(RecordsDb, TheDoctorButtonOfTheExaminationDataWindowTakesTheChosenDoctor) {
  AddDoctor("Абрамов Антон Антонович");
  const int b = AddDoctor("Борисов Борис Борисович");
  const Patient p = StorePatient("Соколов Олег Юрьевич", "E-1");
  const int g = AddGroup("Диспансерная");
  // The patient object was copied before this call and knows nothing of the group. The group name
  // shown by the form therefore has to come from the archive.
  module_->AddPatientToGroup(p.id, g);
  Examination exam;
  exam.state = StateArchivedPatient;
  exam.SetPatient(p);
  exam.AddEntry()->kind = EntryKindLeads12;
  exam.AddEntry()->kind = EntryKindSingleLead;
  TExamDataForm form(nullptr);
  form.FillFromExamination(&exam, true);
  EXPECT_EQ(form.EditGroup->text(), QString::fromUtf8("Диспансерная"));
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) {
    auto* setup = dynamic_cast<TSetupDlg*>(d);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->PageControl->currentIndex(), TSetupDlg::PageDoctors);
    // The doctor is chosen by making the record current. Confirming the settings then hands that
    // record to the examination window.
    module_->DataSetDoctors.Locate("DOCTOR_ID", FieldValue(std::int64_t{b}));
    setup->SBOK->click();
  };
  form.ButtonDoctorMoreClick();
  EXPECT_EQ(form.EditDoctor->text(), QString::fromUtf8("Борисов Борис Борисович"));
  EXPECT_TRUE(form.WriteBack());
  // The window shows the doctor by name, but the examination must receive the id of the record
  // after WriteBack.
  EXPECT_EQ(exam.doctor.id, b);
}

}  // namespace
