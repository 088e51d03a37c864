// The database settings window and the archive information window on real
// archives of the embedded engine.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <fstream>

#include "app/application.h"
#include "app/archiveinfodlg.h"
#include "app/dbsettingsform.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "apptestsupport.h"
#include "archive/archivetext.h"
#include "archive/dbcreationhelper.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "resources/z8res.h"
#include "tests/support/filebytes.h"
#include "tests/support/testoutput.h"
#include "tests/support/windowwait.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

QString MainKey() { return QString::fromUtf8(Z8res::_MainKey); }

// Whether the information window's counts came in: a few readings a pause
// apart after it opens, waited for as long as a loaded machine may take.
bool CountsIn(const TArchiveInfoDlg& dialog) {
  constexpr int kCountsSettleMs = 60000;
  return QTest::qWaitFor([&] { return dialog.CountsSettled(); }, kCountsSettleMs);
}

void Execute(TZ8DataModule& module, const std::string& sql) {
  FbTransaction tr(module.Z8DataBase, FbTransactionKind::Concurrency);
  tr.Start();
  FbStatement statement(module.Z8DataBase, tr, sql);
  statement.Execute();
  tr.Commit();
}

class DbWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    IsolateEmbeddedEngine();
    std::string error;
    templatePath_ = TemplateArchive("dbwindows-template", error);
    ASSERT_FALSE(templatePath_.empty()) << error;
  }
  static void CopyArchive(const fs::path& to) { fs::copy_file(templatePath_, to); }
  // Two patients, the first with one examination of `entries` entries.
  void StoreTwoPatientsWithEntries(int entries) {
    Execute(*module_,
            "INSERT INTO PATIENT (PATIENT_ID, NAME, SEX, BIRTHDATE) VALUES (1, 'Иванов И.И.', 'M', '1950-01-02')");
    Execute(*module_,
            "INSERT INTO PATIENT (PATIENT_ID, NAME, SEX, BIRTHDATE) VALUES (2, 'Петрова А.А.', 'F', '1960-03-04')");
    Execute(*module_, "INSERT INTO EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) VALUES (10, 1, 'S')");
    for (int id = 100; id < 100 + entries; ++id)
      Execute(*module_, "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) VALUES (" +
                            std::to_string(id) + ", 10, 2)");
  }

  void SetUp() override {
    TestApp();
    IsolateEmbeddedEngine();
    SetProgramSecretStore(&secrets_);
    ClearTerminateRequest();
    folder_ = FreshTestFolder("dbwindows");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    fs::copy_file(fs::path(Z8_BIN_DIR) / "patch.8.4.sql", folder_ / "patch.8.4.sql");
    fs::copy_file(fs::path(Z8_BIN_DIR) / "patch.8.5.sql", folder_ / "patch.8.5.sql");
    fs::copy_file(fs::path(Z8_BIN_DIR) / "patch.8.6.sql", folder_ / "patch.8.6.sql");
    archiveA_ = folder_ / "a.fdb";
    CopyArchive(archiveA_);
    module_ = std::make_unique<TZ8DataModule>(folder_, &ui_);
    Z8DataModule = module_.get();
    ASSERT_EQ(module_->Connect(Local(archiveA_)), "");
    ui_.messages.clear();
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
  }
  void TearDown() override {
    form_.reset();
    MainECGForm8 = nullptr;
    Z8DataModule = nullptr;
    module_.reset();
    SetProgramSecretStore(nullptr);
    ClearTerminateRequest();
  }

  static FBSettings Local(const fs::path& path) { return FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"); }

  FBSettings Stored() {
    TRegIniView ini(MainKey());
    return FBSettings(ini, CurrentDbSection());
  }

  // The select window with the controls filled for a local archive.
  static void FillLocal(TDbSettingsForm& form, const fs::path& path) {
    form.CheckBoxLocal->setChecked(true);
    form.CheckBoxLocalClick();
    form.FilenameDatabase->setText(QString::fromStdString(path.string()));
    form.EditUserName->setText("SYSDBA");
    form.EditPassword->setText("masterkey");
  }

  static inline fs::path templatePath_;
  MemorySecretStore secrets_;
  RecordingUi ui_;
  fs::path folder_;
  fs::path archiveA_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TZ8DataModule> module_;
  std::unique_ptr<TMainECGForm8> form_;
};

// --- Archive information --------------------------------------------------------

TEST_F(DbWindows, ArchiveInfoShowsTheFiguresOfALocalArchive) {
  StoreTwoPatientsWithEntries(3);

  TArchiveInfoDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Информация об ЭКГ-архиве"));
  dialog.show();
  ASSERT_TRUE(CountsIn(dialog));
  EXPECT_EQ(dialog.Values[1]->text(), " 2");
  EXPECT_EQ(dialog.Values[2]->text(), " 3");

  QFileInfo file(QString::fromStdString(archiveA_.string()));
  const QDate day = file.lastModified().date();
  EXPECT_EQ(dialog.Values[0]->text(), " " + DateText(z8::EncodeDate(day.year(), day.month(), day.day())) + ",   " +
                                          file.lastModified().toString("HH:mm"));
  QLocale locale;
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  EXPECT_EQ(dialog.Values[3]->text(), " " + locale.toString(double(file.size()) / 1024.0, 'f', 0));
  // " free of total (percent %)", in the user's number format.
  const QString free = dialog.Values[4]->text();
  EXPECT_TRUE(free.startsWith(' '));
  EXPECT_TRUE(free.contains(QString::fromUtf8(" из ")));
  EXPECT_TRUE(free.endsWith(" %)")) << free.toStdString();
  EXPECT_TRUE(dialog.Values[4]->isVisible());
  EXPECT_TRUE(z8test::FocusChildBecomes(&dialog, dialog.OKButton));

  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_EQ(dialog.result(), mrOk);
}

// A first reading of a count that the engine's miss made short is read again
// once the window is open, and shown only as the readings agree: never the
// short one, never as the window opens.
TEST_F(DbWindows, ArchiveInfoShowsACountOnlyAsItsReadingsAgree) {
  StoreTwoPatientsWithEntries(1);
  // The first reading of each count tells one fewer than the archive holds.
  FbMissSnapshotRowsForTests({"PATIENT", "EXAMINATION_ENTRY"}, 2);
  TArchiveInfoDlg dialog;
  dialog.show();
  EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0) << "the counts were not read as the window opened";
  EXPECT_FALSE(dialog.CountsSettled());
  EXPECT_EQ(dialog.Values[1]->text(), "");
  EXPECT_EQ(dialog.Values[2]->text(), "");
  ASSERT_TRUE(CountsIn(dialog));
  EXPECT_EQ(dialog.Values[1]->text(), " 2");
  EXPECT_EQ(dialog.Values[2]->text(), " 1");
}

TEST_F(DbWindows, ArchiveInfoSizeIsGroupedByTheLocale) {
  const fs::path big = folder_ / "big.fdb";
  std::ofstream(big, std::ios::binary) << std::string(2560000, '\0');
  TRegIniView ini(MainKey());
  Local(big).Write(ini, CurrentDbSection());
  TArchiveInfoDlg dialog;
  dialog.show();
  QLocale locale;
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  EXPECT_EQ(dialog.Values[3]->text(), " " + locale.toString(2500.0, 'f', 0));
}

// The free space of disks from a few hundred kilobytes to many terabytes:
// what the window shows (read back from the edit as painted) is the whole text
// from its first digit to its last, within the screen.
TEST_F(DbWindows, ArchiveInfoShowsTheFreeSpaceWholeForEveryDigitCount) {
  form_->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  const QRect area = form_->screen()->availableGeometry();
  const struct {
    const char* what;
    qint64 freeKb;
    qint64 totalKb;
  } cases[] = {
      {"kilobytes", 512, 1024},
      {"7 digits", 5000000, 9999999},
      {"8 of 9 digits", 72321792, 264212084},
      {"10 digits", 1234567890, 3999999999},
      {"11 digits", 17179869184, 17179869184},
      {"16 digits", 1125899906842624, 1125899906842624},
  };
  QLocale locale;
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TArchiveInfoDlg dialog;
    dialog.diskSpaceOf = [&c](const QString&) {
      return std::optional<TArchiveInfoDlg::DiskSpace>({c.freeKb * 1024, c.totalKb * 1024});
    };
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(CountsIn(dialog));
    QLineEdit* free = dialog.Values[4];
    const QString text = free->text();
    const QString figures = " " + locale.toString(c.freeKb) + QString::fromUtf8(" из ") + locale.toString(c.totalKb) + " (";
    EXPECT_TRUE(text.startsWith(figures)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" %)")) << text.toStdString();
    // As painted: the left edge shows the first character, the right edge lies past the last.
    const QImage picture = dialog.grab().toImage();
    EXPECT_EQ(free->cursorPositionAt(QPoint(0, free->height() / 2)), 0) << "the start is scrolled out of view";
    EXPECT_EQ(free->cursorPositionAt(QPoint(free->width() - 1, free->height() / 2)), text.size())
        << "the end is cut off";
    for (QLineEdit* value : dialog.Values)
      EXPECT_EQ(value->cursorPositionAt(QPoint(0, value->height() / 2)), 0) << value->objectName().toStdString();
    EXPECT_TRUE(area.contains(dialog.frameGeometry()));
    const std::string name = std::string("archiveinfo-free-") + std::to_string(QString::number(c.freeKb).size()) +
                             "-digits.png";
    EXPECT_TRUE(picture.save(QString::fromStdString((z8test::TestOutputFolder("dbwindows") / name).string())));
  }
}

TEST_F(DbWindows, ArchiveInfoOfARemoteArchiveShowsOnlyTheCounts) {
  struct Case {
    const char* what;
    fs::path alias;
    bool counts;
  };
  const Case cases[] = {{"path also found locally", archiveA_, true},
                        {"path not found locally", folder_ / "remote.fdb", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRegIniView ini(MainKey());
    FBSettings("db.example", 3050, c.alias.string(), "SYSDBA", "").Write(ini, CurrentDbSection());
    TArchiveInfoDlg dialog;
    dialog.show();
    ASSERT_TRUE(CountsIn(dialog));
    for (int row : {0, 3, 4}) {
      EXPECT_FALSE(dialog.Values[row]->isVisible());
      EXPECT_TRUE(dialog.Values[row]->text().isEmpty());
    }
    EXPECT_EQ(dialog.Values[1]->text(), c.counts ? " 0" : "");
    EXPECT_EQ(dialog.Values[2]->text(), c.counts ? " 0" : "");
  }
}

TEST_F(DbWindows, ArchiveInfoKeepsItsPlacement) {
  {
    TArchiveInfoDlg dialog;
    dialog.resize(520, 300);
  }
  EXPECT_EQ(TRegReader(MainKey() + "ArchiveInfoDlg").ReadInteger("Width", -1), 520);
  TArchiveInfoDlg again;
  EXPECT_EQ(again.width(), 520);
}

// Kept larger than the screen (a smaller screen since), the window comes back
// within the screen's available area, frame and all, in the middle of it.
TEST_F(DbWindows, ArchiveInfoKeptLargerThanTheScreenComesWithItsWholeFrameOnIt) {
  form_->showNormal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  const QRect area = form_->screen()->availableGeometry();
  {
    TRegWriter writer(MainKey() + "ArchiveInfoDlg");
    writer.WriteInteger("WindowState", wsNormal);
    writer.WriteInteger("Left", area.left());
    writer.WriteInteger("Top", area.top());
    writer.WriteInteger("Width", area.width() + 400);
    writer.WriteInteger("Height", area.height() + 100);
  }
  TArchiveInfoDlg dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(CountsIn(dialog));
  const QRect frame = dialog.frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                    << frame.height();
  EXPECT_TRUE(dialog.OKButton->geometry().bottom() < dialog.height()) << "its button within it";
  const fs::path picture = z8test::TestOutputFolder("dbwindows") / "archiveinfo-small-screen.png";
  EXPECT_TRUE(dialog.grab().save(QString::fromStdString(picture.string())));
}

// --- Creating an archive ------------------------------------------------------------

TEST_F(DbWindows, CreateRefusesAnExistingArchiveByItsFdbName) {
  std::ofstream(folder_ / "new.fdb") << "x";
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmCreate;
  form.Initialize();
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Создание архива"));
  form.CheckBoxLocal->setChecked(true);
  form.FilenameDatabase->setText(QString::fromStdString((folder_ / "new").string()));
  form.SBOKClick();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], FormatRes(ResStr(Z8res::_ArcExists),
                                        {QString::fromStdString((folder_ / "new.fdb").string())}));
  EXPECT_EQ(form.result(), 0);  // the window stays
  EXPECT_FALSE(fs::exists(folder_ / "new"));
}

TEST_F(DbWindows, CreateMakesTheArchiveUnderTheNameAsEntered) {
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmCreate;
  form.Initialize();
  form.CheckBoxLocal->setChecked(true);
  form.FilenameDatabase->setText(QString::fromStdString((folder_ / "fresh").string()));
  form.EditUserName->setText("SYSDBA");
  form.EditPassword->setText("masterkey");
  form.SBOKClick();
  // Said: the archive made, and the archive the program goes on with.
  EXPECT_EQ(watcher.texts, QStringList{FormStr(FormText::DbArchiveCreated)
                                           .arg(QString::fromStdString((folder_ / "fresh").string()),
                                                QString::fromStdString(archiveA_.string()))});
  EXPECT_EQ(form.result(), mrOk);
  EXPECT_TRUE(fs::exists(folder_ / "fresh"));
  // Creating connects nothing and stores nothing.
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), archiveA_);
  EXPECT_EQ(fs::path(Stored().Alias), archiveA_);
}

// A new archive is whole at the program's version once made: its first
// connection has nothing to upgrade and says nothing. A database the user
// keeps beside the name, under the name with ".new" after it, stays as it is.
TEST_F(DbWindows, CreateMakesAWholeArchiveAtTheProgramsVersionAndLeavesADatabaseBesideItsNameAsItIs) {
  const fs::path fresh = folder_ / "fresh.fdb";
  const fs::path kept = fresh.string() + ".new";
  {
    FbDatabase db;
    db.Create(kept.string(), "SYSDBA", "masterkey", 4096, "WIN1251");
    db.Detach();
  }
  const std::string keptBytes = z8test::FileBytes(kept);
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmCreate;
  form.Initialize();
  form.CheckBoxLocal->setChecked(true);
  form.FilenameDatabase->setText(QString::fromStdString(fresh.string()));
  form.EditUserName->setText("SYSDBA");
  form.EditPassword->setText("masterkey");
  form.SBOKClick();
  EXPECT_EQ(watcher.texts, QStringList{FormStr(FormText::DbArchiveCreated)
                                           .arg(QString::fromStdString(fresh.string()),
                                                QString::fromStdString(archiveA_.string()))});
  EXPECT_EQ(form.result(), mrOk);
  EXPECT_TRUE(z8test::FileBytes(kept) == keptBytes) << "the database kept beside the archive's name changed";

  TZ8DataModule other(folder_, &ui_);
  ASSERT_EQ(other.Connect(Local(fresh)), "");
  const DBVersion version = other.GetDbVersion();
  EXPECT_EQ(version.name, "ZELMORA8");
  EXPECT_EQ(version.major, 6);
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front();
  other.Disconnect();
}

TEST_F(DbWindows, FailedCreationIsNotReportedAsSuccess) {
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmCreate;
  form.Initialize();
  form.CheckBoxLocal->setChecked(true);
  form.FilenameDatabase->setText(QString::fromStdString((folder_ / "no-such-folder" / "x.fdb").string()));
  form.SBOKClick();
  ASSERT_EQ(watcher.texts.size(), 1);
  // The engine's words are the detail; the sentence is the program's.
  EXPECT_EQ(watcher.texts[0], FormStr(FormText::DbCreateFailed));
  EXPECT_FALSE(watcher.details[0].isEmpty());
  EXPECT_NE(form.result(), mrOk);
}

// --- Choosing an archive ------------------------------------------------------------

TEST_F(DbWindows, SelectShowsTheStoredSettings) {
  TDbSettingsForm form(nullptr);
  form.mode = dsmSelect;
  form.Initialize();
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Выбор архива"));
  EXPECT_TRUE(form.CheckBoxLocal->isChecked());
  EXPECT_EQ(form.EditServerName->text(), "127.0.0.1");
  EXPECT_FALSE(form.EditServerName->isEnabled());
  EXPECT_FALSE(form.EditPort->isEnabled());
  EXPECT_EQ(fs::path(form.FilenameDatabase->text().toStdString()), archiveA_);
  EXPECT_EQ(form.EditUserName->text(), "SYSDBA");
  EXPECT_EQ(form.EditPassword->text(), "masterkey");  // from the secret store
  EXPECT_EQ(form.EditPassword->echoMode(), QLineEdit::Password);
}

TEST_F(DbWindows, SelectConnectsAnotherArchiveAndStoresTheSettingsAsEntered) {
  const fs::path archiveB = folder_ / "b.fdb";
  CopyArchive(archiveB);
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmSelect;
  form.Initialize();
  FillLocal(form, archiveB);
  form.EditUserName->clear();  // the default user
  form.SBOKClick();
  EXPECT_EQ(form.result(), mrOk);
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), archiveB);
  EXPECT_EQ(module_->CurrentSettings().UserName, "SYSDBA");
  EXPECT_EQ(fs::path(Stored().Alias), archiveB);
  EXPECT_EQ(Stored().UserName, "");
}

TEST_F(DbWindows, SelectWithAFailedTestKeepsTheRunningConnection) {
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmSelect;
  form.Initialize();
  FillLocal(form, folder_ / "missing.fdb");
  form.SBOKClick();
  // The cause follows, as at start-up: no such file, the engine's words under the details.
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoArcConnect) + "\n\n" +
                                  QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::NoSuchArchive)));
  EXPECT_TRUE(watcher.details[0].contains("missing.fdb")) << watcher.details[0].toStdString();
  EXPECT_EQ(form.result(), 0);
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), archiveA_);
  EXPECT_FALSE(TerminateRequested());

  // Abort ends the program.
  watcher.choose = [](const QString&) { return QStringLiteral("Button3"); };
  form.SBOKClick();
  EXPECT_TRUE(TerminateRequested());
}

TEST_F(DbWindows, AnArchiveThatCannotBeOpenedKeepsTheOldOneConnected) {
  // A database without the archive's tables passes the test but cannot be upgraded.
  const fs::path empty = folder_ / "empty.fdb";
  {
    FbDatabase db;
    db.Create(empty.string(), "SYSDBA", "masterkey", 4096, "WIN1251");
    db.Detach();
  }
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmSelect;
  form.Initialize();
  FillLocal(form, empty);
  form.SBOKClick();
  EXPECT_EQ(watcher.texts, QStringList{ResStr(Z8res::_IncompatArcFormat)});
  EXPECT_EQ(form.result(), 0);
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), archiveA_);
  EXPECT_EQ(fs::path(Stored().Alias), archiveA_);
}

// A file whose creation was cut before its version row (on a server, where
// a creation cannot be named only once whole, or one made by another tool):
// the box says it was not completely made and what to do, not a format the
// program does not know, nor that the settings may be wrong (they are not);
// the running connection stays.
TEST_F(DbWindows, AnArchiveWithoutItsVersionRowIsToldAsNotCompletelyMade) {
  const fs::path half = folder_ / "half.fdb";
  CopyArchive(half);
  {
    FbDatabase db;
    db.Attach(half.string(), "SYSDBA", "masterkey");
    FbTransaction tr(db, FbTransactionKind::Concurrency, true);
    FbExecuteImmediate(tr, "delete from DBVERSION");
    tr.Commit();
    db.Detach();
  }
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    if (QWidget* box = QApplication::activeModalWidget())
      box->grab().save(
          QString::fromStdString((z8test::TestOutputFolder() / "dbwindows-unfinished-archive.png").string()));
    return QString();
  };
  TDbSettingsForm form(nullptr);
  form.mode = dsmSelect;
  form.Initialize();
  FillLocal(form, half);
  form.SBOKClick();
  EXPECT_EQ(watcher.texts, QStringList{QString::fromStdString(
                               z8::archive::ArchiveMessage(ArchiveText::UnfinishedArchive, {half.string()}))});
  EXPECT_EQ(form.result(), 0);
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), archiveA_);
  EXPECT_EQ(fs::path(Stored().Alias), archiveA_);
}

// --- Keys and the local switch ---------------------------------------------------------

TEST_F(DbWindows, LocalSwitchAndKeys) {
  TDbSettingsForm form(nullptr);
  form.mode = dsmCreate;
  form.Initialize();
  form.show();
  QApplication::setActiveWindow(&form);

  form.EditServerName->setText("0");
  form.CheckBoxLocal->setChecked(false);
  form.CheckBoxLocalClick();
  EXPECT_EQ(form.EditServerName->text(), "127.0.0.1");
  EXPECT_TRUE(form.EditServerName->isEnabled());

  // Enter trims an edit and moves on; Up from a later control moves back.
  form.EditUserName->setFocus();
  form.EditUserName->setText("  SYSDBA  ");
  QTest::keyClick(form.EditUserName, Qt::Key_Return);
  EXPECT_EQ(form.EditUserName->text(), "SYSDBA");
  EXPECT_TRUE(z8test::FocusReaches(form.EditPassword));
  QTest::keyClick(form.EditPassword, Qt::Key_Up);
  EXPECT_TRUE(z8test::FocusReaches(form.EditUserName));
  QTest::keyClick(form.EditUserName, Qt::Key_Up);
  EXPECT_TRUE(z8test::FocusReaches(form.FilenameDatabase));
  EXPECT_EQ(form.result(), 0);

  // Up in the first control closes the window with Cancel.
  form.EditServerName->setFocus();
  QTest::keyClick(form.EditServerName, Qt::Key_Up);
  EXPECT_EQ(form.result(), mrCancel);
}

}  // namespace
