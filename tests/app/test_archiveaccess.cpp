// An archive on a server where no desktop keyring answers, and every refusal
// of a connection said by its cause, through the program's real windows: the
// suite's own loopback server holds the archive (its administrator and a user
// granted the tables only), the embedded engine the local archive the program
// works with and a read-only one. The secret store refuses everything, as one
// does where no keyring runs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/application.h"
#include "app/datamoduleui.h"
#include "app/formtexts.h"
#include "app/dbsettingsform.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/startup.h"
#include "apptestsupport.h"
#include "archive/archivetext.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "platform/regreader.h"
#include "records/setup.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/filemodes.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

using z8::archive::ArchiveMessage;

QString MainKey() { return QString::fromUtf8(Z8res::_MainKey); }
QString Sentence(int id) { return QString::fromStdString(ArchiveMessage(id)); }

void SavePicture(QWidget* widget, const std::string& name) {
  widget->grab().save(QString::fromStdString((z8test::TestOutputFolder("archive-access") / name).string()));
}

// A secret store that keeps nothing: no keyring answers.
class RefusingSecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool Save(const std::string&, const std::string&) override {
    ++refusedSaves;
    return false;
  }
  void Remove(const std::string&) override {}
  int refusedSaves = 0;
};

class ArchiveAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine's folders are the archive tests' own (tests/archive), which
    // also shut the engine down and remove them at the end.
    TestApp();
    server_ = new z8test::LoopbackServer;
    startError_ = server_->Start();
    if (!startError_.empty()) return;
    suiteFolder_ = z8test::ProcessScratchFolder() / "archive-access";
    fs::remove_all(suiteFolder_);
    fs::create_directories(suiteFolder_ / "program");
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql", "patch.8.6.sql"})
      fs::copy_file(fs::path(Z8_BIN_DIR) / patch, suiteFolder_ / "program" / patch);
    const fs::path created = TemplateArchive("access-template", startError_);
    if (created.empty()) return;
    // The local archives start at the program's version: no upgrade message
    // comes between a test and the windows it looks at.
    templatePath_ = suiteFolder_ / "local-template.fdb";
    fs::copy_file(created, templatePath_);
    {
      RecordingUi quiet;
      TZ8DataModule module(suiteFolder_ / "program", &quiet);
      startError_ = module.Connect(Local(templatePath_));
      module.Disconnect();
      if (!startError_.empty()) return;
    }
    // The server's archive, brought to the program's version once, and a user
    // who may read its tables but not run the procedures that read.
    const FBSettings admin = Admin();
    if (const std::string error = z8test::CreateArchiveAt(admin); !error.empty()) {
      startError_ = "cannot create the server's archive: " + error;
      return;
    }
    RecordingUi quiet;
    TZ8DataModule module(suiteFolder_ / "program", &quiet);
    startError_ = module.Connect(admin);
    module.Disconnect();
    if (startError_.empty()) z8test::AddReadingUser(admin, "TABLES_ONLY", "tables-pw-3", false);
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    Z8_REQUIRE_TEST_SERVER(startError_);
    SetProgramSecretStore(&secrets_);
    ClearTerminateRequest();
    folder_ = FreshTestFolder("archive-access");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    local_ = folder_ / "local.fdb";
    fs::copy_file(templatePath_, local_);
    module_ = std::make_unique<TZ8DataModule>(suiteFolder_ / "program", &ui_);
    Z8DataModule = module_.get();
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
  }
  void TearDown() override {
    form_.reset();
    MainECGForm8 = nullptr;
    Z8DataModule = nullptr;
    if (module_) module_->Disconnect();
    module_.reset();
    SetProgramSecretStore(nullptr);
    ClearTerminateRequest();
  }

  static FBSettings Admin() {
    return FBSettings("127.0.0.1", server_->port(), (suiteFolder_ / "server archive.fdb").string(), "SYSDBA",
                      server_->password());
  }
  static FBSettings Local(const fs::path& path) { return FBSettings("", 3050, path.string(), "SYSDBA", ""); }

  // The select window ("Выбор архива") filled with `settings` as a user types them.
  static void Fill(TDbSettingsForm& form, const FBSettings& settings) {
    form.CheckBoxLocal->setChecked(settings.Server.empty());
    form.CheckBoxLocalClick();
    if (!settings.Server.empty()) form.EditServerName->setText(QString::fromStdString(settings.Server));
    form.EditPort->setValue(settings.Port);
    form.FilenameDatabase->setText(QString::fromStdString(settings.Alias));
    form.EditUserName->setText(QString::fromStdString(settings.UserName));
    form.EditPassword->setText(QString::fromStdString(settings.Password));
  }

  std::string SettingsFileText() const {
    std::ifstream in(folder_ / "settings" / "Zelmora" / "Zelmora8.conf");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  FBSettings Stored() const {
    TRegIniView ini(MainKey());
    return FBSettings(ini, CurrentDbSection());
  }

  static inline z8test::LoopbackServer* server_ = nullptr;
  static inline std::string startError_;
  static inline fs::path suiteFolder_;
  static inline fs::path templatePath_;
  RefusingSecretStore secrets_;
  AppDataModuleUi ui_{nullptr};
  fs::path folder_;
  fs::path local_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TZ8DataModule> module_;
  std::unique_ptr<TMainECGForm8> form_;
};

// "Выбор архива" says why an archive was refused as the start-up says it: the
// cause's sentence (a server that does not answer named), the engine's words
// under the details. The running archive stays.
TEST_F(ArchiveAccess, SelectingAnArchiveSaysTheCauseOfEachRefusal) {
  ASSERT_EQ(module_->Connect(Local(local_)), "");
  const fs::path readOnly = folder_ / "read-only.fdb";
  fs::copy_file(templatePath_, readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const FBSettings admin = Admin();
  auto on = [&](const std::string& user, const std::string& password, const std::string& alias, int port) {
    return FBSettings("127.0.0.1", port, alias, user, password);
  };
  const int silentPort = z8test::FreePort();
  const struct {
    const char* name;
    FBSettings settings;
    int sentence;
    const char* engineSays;
    std::string server;  // named in the sentence
  } causes[] = {
      {"wrong-password", on("SYSDBA", "Wrong-Password-5", admin.Alias, admin.Port), ArchiveText::LoginRefused,
       "password", ""},
      {"no-rights", on("TABLES_ONLY", "tables-pw-3", admin.Alias, admin.Port), ArchiveText::AccessRefused,
       "no permission for EXECUTE", ""},
      {"no-such-file", on("SYSDBA", server_->password(), (suiteFolder_ / "nowhere" / "a.fdb").string(), admin.Port),
       ArchiveText::NoSuchArchive, "nowhere", ""},
      {"server-silent", on("SYSDBA", server_->password(), admin.Alias, silentPort), ArchiveText::ServerSilent,
       "network request", "127.0.0.1:" + std::to_string(silentPort)},
      {"read-only-file", Local(readOnly), ArchiveText::ReadOnlyArchive, "read-write", ""},
  };
  for (const auto& c : causes) {
    SCOPED_TRACE(c.name);
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) {
      SavePicture(QApplication::activeModalWidget(), std::string("select-") + c.name + ".png");
      return QString();
    };
    TDbSettingsForm form(nullptr);
    form.mode = dsmSelect;
    form.Initialize();
    Fill(form, c.settings);
    {
      // Root writes past file modes; the read-only file's case obeys them.
      std::optional<z8test::FileModesObeyed> modes;
      if (c.settings.Server.empty()) modes.emplace();
      form.SBOKClick();
    }
    ASSERT_EQ(watcher.texts.size(), 1);
    const QString& said = watcher.texts[0];
    const QString sentence =
        c.server.empty() ? Sentence(c.sentence) : QString::fromStdString(ArchiveMessage(c.sentence, {c.server}));
    EXPECT_EQ(said, ResStr(Z8res::_NoArcConnect) + "\n\n" + sentence);
    EXPECT_TRUE(watcher.details[0].contains(QString::fromUtf8(c.engineSays))) << watcher.details[0].toStdString();
    EXPECT_FALSE(watcher.details[0].contains(QString::fromStdString(server_->password())));
    EXPECT_EQ(form.result(), 0);
    EXPECT_TRUE(module_->Connected());
    EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), local_);
    EXPECT_EQ(fs::path(Stored().Alias), local_);
  }
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
}

// " Доступен ?" on a path the server does not know or a server that does not
// answer says the sentence, the engine's English under the details.
TEST_F(ArchiveAccess, TheArchiveTestPutsTheSentenceBeforeTheEnginesWords) {
  ASSERT_EQ(module_->Connect(Local(local_)), "");
  const FBSettings admin = Admin();
  const struct {
    const char* name;
    FBSettings settings;
    int sentence;
  } causes[] = {
      {"no-such-file",
       FBSettings("127.0.0.1", admin.Port, (suiteFolder_ / "nowhere" / "b.fdb").string(), "SYSDBA",
                  server_->password()),
       ArchiveText::NoSuchArchive},
      {"server-silent", FBSettings("127.0.0.1", z8test::FreePort(), admin.Alias, "SYSDBA", server_->password()),
       ArchiveText::ServerSilent},
  };
  // Here a keyring keeps the password: the server hears the right one.
  MemorySecretStore keyring;
  SetProgramSecretStore(&keyring);
  TSetupDlg setup(nullptr, QStringList{"Zelmora8"});
  for (const auto& c : causes) {
    SCOPED_TRACE(c.name);
    TRegIniView ini(MainKey());
    c.settings.Write(ini, CurrentDbSection());
    setup.PageControl->setCurrentIndex(TSetupDlg::PageDB);
    setup.FormShow();
    setup.show();
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) {
      SavePicture(QApplication::activeModalWidget(), std::string("test-") + c.name + ".png");
      return QString();
    };
    setup.SBTest->click();
    setup.hide();
    ASSERT_EQ(watcher.texts.size(), 1);
    const QString sentence =
        c.sentence == ArchiveText::ServerSilent
            ? QString::fromStdString(ArchiveMessage(c.sentence, {"127.0.0.1:" + std::to_string(c.settings.Port)}))
            : Sentence(c.sentence);
    EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_ConnectionError) + sentence);
    EXPECT_FALSE(watcher.details[0].isEmpty()) << "the engine's words";
  }
}

// Where no keyring keeps the typed server password, the program keeps it for
// its run: it says once that it could not keep it, the settings' test and a
// second selection use it, and "Отмена" in the selection keeps the archive
// that works. The settings file never holds it.
TEST_F(ArchiveAccess, WithoutAKeyringTheConnectionsPasswordServesTheWholeRun) {
  ASSERT_EQ(module_->Connect(Local(local_)), "");
  const FBSettings admin = Admin();
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    SavePicture(QApplication::activeModalWidget(), "password-not-kept.png");
    return QString();
  };
  {
    TDbSettingsForm form(nullptr);
    form.mode = dsmSelect;
    form.Initialize();
    Fill(form, admin);
    form.SBOKClick();
    EXPECT_EQ(form.result(), mrOk);
  }
  ASSERT_TRUE(module_->Connected());
  EXPECT_EQ(module_->CurrentSettings().GetDatabaseName(), admin.GetDatabaseName());
  EXPECT_EQ(watcher.texts, QStringList{Sentence(ArchiveText::PasswordNotKept)});
  EXPECT_GT(secrets_.refusedSaves, 0);
  // The settings remember that a password was given, never the password.
  EXPECT_TRUE(Stored().passwordMissing);
  EXPECT_EQ(Stored().Password, "");
  EXPECT_EQ(Stored().GetDatabaseName(), admin.GetDatabaseName());
  EXPECT_EQ(SettingsFileText().find(server_->password()), std::string::npos);

  // " Доступен ?" with the settings page's fields, whose password field no keyring filled.
  TSetupDlg setup(nullptr, QStringList{"Zelmora8"});
  SetupDlg = &setup;
  setup.PageControl->setCurrentIndex(TSetupDlg::PageDB);
  setup.FormShow();
  EXPECT_EQ(setup.EditPassword->text(), "********") << "a password is given, kept for the run";
  watcher.texts.clear();
  watcher.choose = {};
  setup.SBTest->click();
  EXPECT_EQ(watcher.texts, QStringList{ResStr(Z8res::_ConnectionOK)});

  // "Отмена" in "Выбор архива" leaves the connection alone.
  const unsigned generation = module_->Z8DataBase.Generation();
  watcher.texts.clear();
  watcher.dialog = [](QDialog* d) {
    if (qobject_cast<TDbSettingsForm*>(d)) d->reject();
  };
  setup.SBSelectClick();
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join('|').toStdString();
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(module_->Z8DataBase.Generation(), generation);
  EXPECT_FALSE(TerminateRequested());

  // The selection opened again, its password field empty, connects with it
  // and keeps that a password was given; nothing is said a second time.
  watcher.dialog = {};
  {
    TDbSettingsForm form(nullptr);
    form.mode = dsmSelect;
    form.Initialize();
    EXPECT_EQ(form.EditPassword->text(), "");
    EXPECT_EQ(form.EditUserName->text(), "SYSDBA");
    form.SBOKClick();
    EXPECT_EQ(form.result(), mrOk);
  }
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join('|').toStdString();
  EXPECT_TRUE(module_->Connected());
  EXPECT_TRUE(Stored().passwordMissing);
  SetupDlg = nullptr;
}

// The next start asks for the password that no keyring kept, naming the
// server, the archive and the user, and connects with it; it never tries the
// default. Declining leads to the settings instead of a refused login.
TEST_F(ArchiveAccess, TheNextStartAsksForThePasswordNoKeyringKept) {
  const FBSettings admin = Admin();
  ModalWatcher watcher;
  {
    // The previous run: connected with the typed password, which no keyring took.
    ASSERT_EQ(module_->Connect(admin), "");
    module_->Disconnect();
    module_.reset();
    Z8DataModule = nullptr;
  }
  ASSERT_TRUE(Stored().passwordMissing);
  ASSERT_EQ(watcher.texts, QStringList{Sentence(ArchiveText::PasswordNotKept)});
  watcher.texts.clear();

  QString caption, label;
  watcher.dialog = [&](QDialog* d) {
    auto* prompt = qobject_cast<QInputDialog*>(d);
    if (!prompt) {
      d->reject();
      return;
    }
    caption = prompt->windowTitle();
    label = prompt->labelText();
    EXPECT_EQ(prompt->textEchoMode(), QLineEdit::Password);
    auto* edit = prompt->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromStdString(server_->password()));
    SavePicture(prompt, "password-prompt.png");
    prompt->accept();
  };
  StartupOptions options;
  options.instanceKey = QString::fromStdString("z8access-" + std::to_string(::getpid()));
  options.lockFolder = QString::fromStdString(folder_.string());
  options.programPath = QString::fromStdString((suiteFolder_ / "program" / "Zelmora8").string());
  options.databaseSupported = [] { return true; };
  options.deviceSources = [] { return DeviceSources{}; };
  bool connected = false;
  std::string archive;
  options.whenRunning = [&](TMainECGForm8& form) {
    connected = form.Archive->isEnabled() && Z8DataModule && Z8DataModule->Connected();
    if (Z8DataModule) archive = Z8DataModule->CurrentSettings().GetDatabaseName();
    form.close();
    QCoreApplication::quit();
  };
  form_.reset();
  MainECGForm8 = nullptr;
  EXPECT_EQ(RunZelmora8(options), 0);
  EXPECT_EQ(caption, FormStr(FormText::DbPasswordPromptCaption));
  for (const QString& named : {QStringLiteral("127.0.0.1"), QString::number(server_->port()),
                               QString::fromStdString(admin.Alias), QStringLiteral("SYSDBA")})
    EXPECT_TRUE(label.contains(named)) << label.toStdString();
  EXPECT_TRUE(connected);
  EXPECT_EQ(archive, admin.GetDatabaseName());
  // Neither a refused login nor a word on the keyring: the prompt said it.
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join('|').toStdString();

  // Declined: no default is tried, the settings come up instead.
  watcher.texts.clear();
  bool settingsShown = false;
  watcher.dialog = [&](QDialog* d) {
    if (qobject_cast<QInputDialog*>(d)) {
      d->reject();
    } else {
      settingsShown = dynamic_cast<TSetupDlg*>(d) != nullptr;
      d->reject();
    }
  };
  connected = true;
  EXPECT_EQ(RunZelmora8(options), 0);
  EXPECT_TRUE(settingsShown);
  EXPECT_FALSE(connected);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join('|').toStdString();
  EXPECT_TRUE(Stored().passwordMissing) << "declining forgets nothing";
}

}  // namespace
