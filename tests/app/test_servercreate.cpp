// "Создать" in the database settings window with an archive on a server of
// the test's own, reached through the test proxy: a host that takes the
// connection and answers nothing is given up at the connect timeout and told
// in the program's words of a server that does not answer, naming it, the
// engine's words kept for the detail; a creation that succeeds says where the
// archive was made and which archive the program goes on with. "Выбрать"
// shows a progress line while it waits on the server, gone before any box
// that follows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <iostream>
#include <optional>

#include "app/datamoduleui.h"
#include "app/dbsettingsform.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/progressform.h"
#include "app/restext.h"
#include "apptestsupport.h"
#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/dbcreationhelper.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "platform/secretstore.h"
#include "resources/formtextids_archive.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The connect timeout and a margin for a loaded machine; a creation that
// waits on the host without a bound takes minutes.
constexpr qint64 kToldWithinMs = 15000;

class ServerCreateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server first: the client library of this process reads its configuration.
    server_ = new z8test::LoopbackServer;
    // The proxy tells the creation's request by the archive's name in it.
    server_->LeaveTheWireUnencrypted();
    startError_ = server_->Start(z8test::ProcessDir() / "server");
    if (!startError_.empty()) return;
    TestApp();
    IsolateEmbeddedEngine();
    templatePath_ = TemplateArchive("servercreate-template", startError_);
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    Z8_REQUIRE_TEST_SERVER(startError_);
    SetProgramSecretStore(&secrets_);
    folder_ = FreshTestFolder("servercreate");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    inUse_ = folder_ / "in use.fdb";
    fs::copy_file(templatePath_, inUse_);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql", "patch.8.6.sql"})
      fs::copy_file(z8test::PatchSourceDir() / patch, folder_ / patch);
    module_ = std::make_unique<TZ8DataModule>(folder_, &ui_);
    Z8DataModule = module_.get();
    ASSERT_EQ(module_->Connect(FBSettings("", 3050, inUse_.string(), "SYSDBA", "masterkey")), "");
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
    ASSERT_EQ(proxy_.Start(server_->port()), "");
  }
  void TearDown() override {
    DbCreationHelper::SetTiming({});
    form_.reset();
    MainECGForm8 = nullptr;
    Z8DataModule = nullptr;
    module_.reset();
    SetProgramSecretStore(nullptr);
  }

  // The creation window filled for `file` on the server through the proxy.
  void Fill(TDbSettingsForm& form, const fs::path& file) {
    form.mode = dsmCreate;
    form.Initialize();
    form.CheckBoxLocal->setChecked(false);
    form.CheckBoxLocalClick();
    form.EditServerName->setText("127.0.0.1");
    form.EditPort->setValue(proxy_.port());
    form.FilenameDatabase->setText(QString::fromStdString(file.string()));
    form.EditUserName->setText("SYSDBA");
    form.EditPassword->setText(QString::fromStdString(server_->password()));
  }

  // Watches the boxes and leaves a picture of each as `name`-N.png.
  void PictureBoxes(ModalWatcher& watcher, const std::string& name) {
    watcher.choose = [this, name](const QString&) {
      if (QWidget* box = QApplication::activeModalWidget())
        box->grab().save(QString::fromStdString(
            (z8test::TestOutputFolder("server-create") / (name + "-" + std::to_string(++pictures_) + ".png"))
                .string()));
      return QString();
    };
  }

  static inline z8test::LoopbackServer* server_ = nullptr;
  static inline std::string startError_;
  static inline fs::path templatePath_;
  z8test::MemorySecretStore secrets_;
  RecordingUi ui_;
  fs::path folder_;
  fs::path inUse_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TZ8DataModule> module_;
  std::unique_ptr<TMainECGForm8> form_;
  z8test::LoopbackProxy proxy_;
  int pictures_ = 0;
};

TEST_F(ServerCreateTest, ACreationOnAHostThatAnswersNothingIsToldWithinTheConnectTimeout) {
  proxy_.Hold();
  const fs::path file = z8test::ProcessDir() / "never made.fdb";
  ModalWatcher watcher;
  PictureBoxes(watcher, "host-answers-nothing");
  TDbSettingsForm form(nullptr);
  Fill(form, file);
  QElapsedTimer clock;
  clock.start();
  form.SBOKClick();
  const qint64 ms = clock.elapsed();
  std::cout << "[ figures ] the creation was told after " << ms << " ms\n";
  EXPECT_LE(ms, kToldWithinMs);
  ASSERT_EQ(watcher.texts.size(), 1);
  // The program's own words, the server named; the engine's (which speak of
  // a rejected connection though nothing came back) only in the detail.
  const QString server = QString::fromStdString(z8::archive::ServerText("127.0.0.1", proxy_.port()));
  EXPECT_EQ(watcher.texts[0],
            FormStr(FormText::DbCreateFailed) + "\n" + FormStr(FormText::DbCreateServerSilent).arg(server));
  EXPECT_TRUE(watcher.details[0].contains(QString::fromStdString(file.string()))) << watcher.details[0].toStdString();
  for (const QString& part : {watcher.texts[0], watcher.details[0]})
    EXPECT_FALSE(part.contains(QString::fromStdString(server_->password())));
  EXPECT_NE(form.result(), mrOk);  // the window stays for another try
  EXPECT_FALSE(fs::exists(file));
  proxy_.Pass();
}

TEST_F(ServerCreateTest, ACreationOnTheServerSaysWhereTheArchiveWasMadeAndWhichTheProgramGoesOnWith) {
  const fs::path file = z8test::ProcessDir() / "made on the server.fdb";
  ModalWatcher watcher;
  PictureBoxes(watcher, "made");
  TDbSettingsForm form(nullptr);
  Fill(form, file);
  form.SBOKClick();
  const QString where =
      QString::fromStdString(z8::archive::ServerText("127.0.0.1", proxy_.port()) + ":" + file.string());
  EXPECT_EQ(watcher.texts,
            QStringList{FormStr(FormText::DbArchiveCreated).arg(where, QString::fromStdString(inUse_.string()))});
  EXPECT_EQ(form.result(), mrOk);
  EXPECT_TRUE(fs::exists(file));
  // Creating connects nothing: the program goes on with its archive.
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), inUse_);
}

// A local archive in use has no port of its own: after "Создать" made an
// archive on a server, "Выбор архива" offers the port it was made on, not the
// default, so the new archive is chosen by unticking the local box alone.
TEST_F(ServerCreateTest, ChoosingAfterACreationOnAServerOffersThePortItWasMadeOn) {
  ASSERT_NE(proxy_.port(), 3050);
  const fs::path file = z8test::ProcessDir() / "made to be chosen.fdb";
  ModalWatcher watcher;
  {
    TDbSettingsForm form(nullptr);
    Fill(form, file);
    form.SBOKClick();
    ASSERT_EQ(form.result(), mrOk);
  }
  TDbSettingsForm chooser(nullptr);
  chooser.mode = dsmSelect;
  chooser.Initialize();
  EXPECT_TRUE(chooser.CheckBoxLocal->isChecked()) << "the archive in use is still the local one";
  EXPECT_EQ(chooser.EditPort->value(), proxy_.port());
  chooser.CheckBoxLocal->setChecked(false);
  chooser.CheckBoxLocalClick();
  EXPECT_TRUE(chooser.EditPort->isEnabled());
  EXPECT_EQ(chooser.EditPort->value(), proxy_.port());
}

// A busy server makes a new archive slowly: its answer to the creation comes
// long after a login's bound, while it answers every question at once. The
// creation is waited for as long as the server answers, and the archive is
// made; a server that stops answering meanwhile is told as such within the
// question's deadline; one that answers but makes nothing within the
// creation's bound is told as stuck, not silent.
TEST_F(ServerCreateTest, ACreationOnABusyServerIsWaitedForWhileTheServerAnswersAndACutSaysWhatItWas) {
  enum class Server { LateButAnswering, StopsAnswering, AnswersButMakesNothing };
  struct Case {
    const char* name;
    Server server;
    std::chrono::seconds late;  // the server's answer to the creation
  };
  const Case cases[] = {
      {"late past the login's bound, answering", Server::LateButAnswering,
       std::chrono::seconds(z8::servertiming::kLoginSeconds + 3)},
      {"stops answering while it makes it", Server::StopsAnswering, std::chrono::seconds(120)},
      {"answers, but makes nothing within the creation's bound", Server::AnswersButMakesNothing,
       std::chrono::seconds(120)},
  };
  const QString server = QString::fromStdString(z8::archive::ServerText("127.0.0.1", proxy_.port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbCreationHelper::Timing timing;
    if (c.server == Server::AnswersButMakesNothing) timing.creationSeconds = 4;
    DbCreationHelper::SetTiming(timing);
    const fs::path file = z8test::ProcessDir() / ("busy-" + std::to_string(&c - cases) + ".fdb");
    // The name's first time is the connect request, its second the creation's.
    proxy_.DelayAnswerToRequestNaming(file.filename().string(), 2, c.late);
    const int delayedBefore = proxy_.answersDelayed();
    ModalWatcher watcher;
    PictureBoxes(watcher, "busy-" + std::to_string(&c - cases));
    TDbSettingsForm form(nullptr);
    Fill(form, file);
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> heldAt;
    QTimer hold;
    if (c.server == Server::StopsAnswering) {
      // The network goes once the server has the creation's request.
      hold.setInterval(20);
      QObject::connect(&hold, &QTimer::timeout, [&] {
        if (heldAt || proxy_.answersDelayed() == delayedBefore) return;
        proxy_.Hold();
        heldAt = clock.elapsed();
      });
      hold.start();
    }
    form.SBOKClick();
    hold.stop();
    const qint64 ms = clock.elapsed();
    proxy_.Pass();
    proxy_.DelayAnswerToRequestNaming({}, 0, {});
    std::cout << "[ figures ] " << c.name << ": told after " << ms << " ms\n";
    EXPECT_EQ(proxy_.answersDelayed(), delayedBefore + 1) << "the creation's request was not held";
    ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
    switch (c.server) {
      case Server::LateButAnswering: {
        const QString where = server + ":" + QString::fromStdString(file.string());
        EXPECT_EQ(watcher.texts[0], FormStr(FormText::DbArchiveCreated).arg(where, QString::fromStdString(inUse_.string())));
        EXPECT_GE(ms, std::chrono::milliseconds(c.late).count());
        EXPECT_EQ(form.result(), mrOk);
        break;
      }
      case Server::StopsAnswering:
        EXPECT_EQ(watcher.texts[0], FormStr(FormText::DbCreateFailed) + "\n" + FormStr(FormText::DbCreateServerSilent).arg(server));
        ASSERT_TRUE(heldAt.has_value());
        // The question's deadline after the hold, with its interval and a margin for a loaded machine.
        EXPECT_LE(ms - *heldAt, (timing.askEvery + timing.deadline).count() + 6000);
        EXPECT_NE(form.result(), mrOk);
        break;
      case Server::AnswersButMakesNothing:
        EXPECT_EQ(watcher.texts[0], FormStr(FormText::DbCreateFailed) + "\n" +
                                        FormStr(FormText::DbCreateServerStuck).arg(server, QStringLiteral("1")));
        EXPECT_TRUE(watcher.details[0].contains("4 s")) << watcher.details[0].toStdString();
        EXPECT_NE(form.result(), mrOk);
        break;
    }
  }
}

// Records the titles the progress window shows, with a picture of each.
class ProgressShown : public QObject {
 public:
  explicit ProgressShown(TProgressForm* form) : form_(form) { form->installEventFilter(this); }
  QStringList titles;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == form_ && event->type() == QEvent::Show) {
      titles << form_->Title->text();
      form_->grab().save(QString::fromStdString(
          (z8test::TestOutputFolder("server-create") / ("connecting-" + std::to_string(titles.size()) + ".png"))
              .string()));
    }
    return false;
  }

 private:
  TProgressForm* form_;
};

TEST_F(ServerCreateTest, ChoosingAnArchiveOnAServerShowsThatItWaitsForTheServer) {
  TProgressForm progress;
  ProgressForm = &progress;
  ProgressShown shown(&progress);
  proxy_.Hold();
  ModalWatcher watcher;
  TDbSettingsForm form(nullptr);
  form.mode = dsmSelect;
  form.Initialize();
  Fill(form, z8test::ProcessDir() / "any.fdb");
  form.mode = dsmSelect;
  bool lineAtBox = true;
  watcher.choose = [&](const QString&) {
    lineAtBox = progress.isVisible();
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->grab().save(
          QString::fromStdString((z8test::TestOutputFolder("server-create") / "choose-silent-host.png").string()));
    return QString();
  };
  form.SBOKClick();
  ProgressForm = nullptr;
  EXPECT_FALSE(lineAtBox) << "the waiting line goes before the box that says what came of the wait";
  EXPECT_EQ(shown.titles, QStringList{FormStr(FormText::DbConnecting)
                                          .arg(QString::fromStdString(
                                              z8::archive::ServerText("127.0.0.1", proxy_.port())))});
  EXPECT_FALSE(progress.isVisible());
  // Given up at the connect timeout, in the words of a server that does not
  // answer, which name it; the engine's words only under the details.
  ASSERT_EQ(watcher.texts.size(), 1);
  const std::string server = z8::archive::ServerText("127.0.0.1", proxy_.port());
  const QString sentence = QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::ServerSilent, {server}));
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoArcConnect) + QStringLiteral("\n\n") + sentence);
  EXPECT_FALSE(watcher.details[0].isEmpty()) << "the engine's words";
  EXPECT_FALSE(watcher.details[0].contains(QString::fromStdString(server_->password())));
  EXPECT_EQ(fs::path(module_->CurrentSettings().Alias), inUse_);
  proxy_.Pass();
}

// A desktop without a keyring: no password is kept.
class RefusingSecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool Save(const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&) override {}
};

// "Выбрать" that connects on a desktop without a keyring: the box that says
// the password is not kept comes from within the connection, and the waiting
// line is gone by then, not left beside it.
TEST_F(ServerCreateTest, TheWaitingLineOfChoosingGoesBeforeTheBoxThatFollowsTheConnection) {
  TProgressForm progress;
  ProgressForm = &progress;
  ProgressShown shown(&progress);
  RefusingSecretStore noKeyring;
  SetProgramSecretStore(&noKeyring);
  AppDataModuleUi appUi(nullptr);
  module_->SetUi(&appUi);
  const fs::path chosen = folder_ / "chosen.fdb";
  fs::copy_file(templatePath_, chosen);
  ModalWatcher watcher;
  bool lineAtBox = false;
  watcher.choose = [&](const QString&) {
    lineAtBox = lineAtBox || progress.isVisible();
    if (QWidget* box = QApplication::activeModalWidget())
      box->grab().save(QString::fromStdString((z8test::TestOutputFolder("server-create") /
                                               ("chosen-" + std::to_string(watcher.texts.size()) + ".png"))
                                                  .string()));
    return QString();
  };
  TDbSettingsForm form(nullptr);
  Fill(form, chosen);
  form.mode = dsmSelect;
  form.SBOKClick();
  module_->SetUi(&ui_);
  ProgressForm = nullptr;
  EXPECT_EQ(form.result(), mrOk);
  EXPECT_EQ(shown.titles.size(), 1);
  EXPECT_TRUE(watcher.texts.contains(QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::PasswordNotKept))))
      << watcher.texts.join(" | ").toStdString();
  EXPECT_FALSE(lineAtBox) << "the waiting line stood beside the box";
  EXPECT_FALSE(progress.isVisible());
}

}  // namespace
