// The whole program connected to an archive on a server of the test's own,
// the server stopped and started again under it: the settings dialog still
// opens (it is where another archive is chosen) and the program ends whole;
// the archive window tells the server that does not answer in one sentence,
// shows no rows and offers no command on the list it could not read, and
// connects again once the server answers, the lists standing on the patient
// they stood on; an examination whose save meets the stopped server stays
// unsaved and is stored once when saved again.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <QFileDialog>
#include <QInputDialog>
#include <QProgressBar>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplashScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <thread>

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/dbsettingsform.h"
#include "app/modalresult.h"
#include "app/progressform.h"
#include "app/restext.h"
#include "app/startup.h"
#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/dbcreationhelper.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "exchange/z8export.h"
#include "exchange/z8import.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/fbscript.h"
#include "platform/regreader.h"
#include "platform/secretstore.h"
#include "platform/servertiming.h"
#include "platform/terminationsignals.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "records/patdata.h"
#include "records/datasetgrid.h"
#include "records/examdata.h"
#include "records/precheckunit.h"
#include "records/setup.h"
#include "reports/previewgrids.h"
#include "resources/formtextids_archivewindow.h"
#include "resources/formtextids_road.h"
#include "resources/z8res.h"
#include "review/archivesaving.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 24;

// The program's own application object: an error out of a command reaches
// its handler, as in the running program.
Z8Application& ProgramApp() {
  static int argc = 1;
  static char arg0[] = "z8test";
  static char* argv[] = {arg0, nullptr};
  static Z8Application* app = [] {
    auto* a = new Z8Application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}

// Runs `look` once the archive window is up and no message is open over it.
void WhenTheWindowWaits(std::function<void()> look) {
  auto* poll = new QTimer(QCoreApplication::instance());
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, look] {
    if (!ArchiveECG8Form || !ArchiveECG8Form->isVisible() || QApplication::activeModalWidget() != ArchiveECG8Form)
      return;
    poll->stop();
    poll->deleteLater();
    look();
  });
  poll->start();
}

void Picture(QWidget* w, const std::string& name) {
  w->grab().save(QString::fromStdString((z8test::TestOutputFolder("lost-server") / name).string()));
}

// Lets the event loop turn until `done` holds, for `limitMs` at most; whether it held.
bool TurnUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QTest::qWait(20);
  }
  return true;
}

// Short times of the guard that the archive window follows through, so that a
// test waits seconds, not minutes; the window follows again with them.
void FollowBriskly(TArchiveECG8Form* w, int deadlineMs = 1500) {
  ArchiveGuard::Timing t;
  t.tick = std::chrono::milliseconds(200);
  t.deadline = std::chrono::milliseconds(deadlineMs);
  t.retry = std::chrono::milliseconds(300);
  t.connectTimeoutSeconds = 2;
  Z8DataModule->Guard().SetTiming(t);
  w->StartFollowing();
}

// A key typed as the window system hands it over (the route QTest takes for a
// window): on the interface thread it is handled at once; from another thread
// it is queued, as what the user types while the interface thread is held,
// and handled when the interface thread's event loop next turns.
void Type(QWindow* window, QChar c) {
  const int key = c.toUpper().unicode();
  qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, QString(c));
  qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
}

// Whether `box` stands over `window`: its child, its middle inside the window.
bool Over(const QWidget* box, const QWidget* window) {
  return box->parentWidget() && box->parentWidget()->window() == window &&
         window->frameGeometry().contains(box->frameGeometry().center());
}

bool CommandsOn(TArchiveECG8Form* w) {
  return w->ExaminPatient->isEnabled() && w->DeletePatient->isEnabled() && w->EditPatient->isEnabled() &&
         w->AnalysExam->isEnabled();
}

std::string PatientName(int n) {
  // Distinct names in the list's order.
  return "Серверов Пациент " + std::string(1, static_cast<char>('A' + n / 10)) + std::to_string(n % 10);
}

// Holds on the server the first commit of a transaction that added a row to
// `table` until the test has cut the connection it came on (then commits it
// or refuses it), so that a test can cut the connection while its commit is
// with the server. Made and taken away again on the suite's archive by a
// connection of its own. A gate made unarmed holds nothing until Arm.
class CommitGate {
 public:
  CommitGate(const FBSettings& settings, const std::string& table, bool lands, bool armed = true)
      : settings_(settings), table_(table) {
    admin_.Attach(settings_.GetDatabaseName(), settings_.UserName, settings_.Password);
    Run("create table CUT_GATE (ARMED integer, LAND integer, SEEN integer, DONE integer, HELD bigint)");
    Run(std::string("insert into CUT_GATE values (") + (armed ? "1" : "0") + ", " + (lands ? "1" : "0") + ", 0, 0, 0)");
    // Counts up when the test lets the commit go; a sequence, read outside any transaction.
    Run("create sequence CUT_LET_GO");
    Run("create exception CUT_REFUSED 'the commit is refused'");
    // The hold ends when the test lets it go, or after a minute: a test that
    // failed before its cut leaves no commit held for ever.
    Run("create trigger HOLD_CUT on transaction commit as "
        "declare armed integer = 0; declare land integer = 1; declare since timestamp; "
        "declare held bigint; declare letGo bigint; "
        "begin "
        "  select ARMED, LAND from CUT_GATE into :armed, :land; "
        "  if (armed = 1 and exists (select 1 from " + table + " where RDB$RECORD_VERSION = CURRENT_TRANSACTION)) then "
        "  begin "
        "    held = CURRENT_TRANSACTION; "
        "    letGo = gen_id(CUT_LET_GO, 0); "
        "    in autonomous transaction do update CUT_GATE set ARMED = 0, SEEN = 1, HELD = :held; "
        "    since = cast('NOW' as timestamp); "
        "    while (gen_id(CUT_LET_GO, 0) = letGo and "
        "           datediff(millisecond from since to cast('NOW' as timestamp)) < 60000) do armed = 0; "
        "    in autonomous transaction do update CUT_GATE set DONE = 1; "
        "    if (land = 0) then exception CUT_REFUSED; "
        "  end "
        "end");
  }
  ~CommitGate() {
    LetGo(admin_);
    Run("drop trigger HOLD_CUT");
    Run("drop exception CUT_REFUSED");
    Run("drop sequence CUT_LET_GO");
    Run("drop table CUT_GATE");
    admin_.Detach();
  }
  CommitGate(const CommitGate&) = delete;
  CommitGate& operator=(const CommitGate&) = delete;

  // From now on the next such commit is held.
  void Arm() { Run("update CUT_GATE set ARMED = 1, SEEN = 0, DONE = 0, HELD = 0"); }
  // Whether the server has decided on the commit it held: a commit that lands
  // once its rows are there for other connections (a connection closed before
  // would cut it short on the server), a refused one once the refusal is under way.
  bool Done() {
    FbTransaction tr(admin_, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin_, tr,
                  "select G.DONE, G.LAND, (select count(*) from " + table_ +
                      " where RDB$RECORD_VERSION = G.HELD) from CUT_GATE G");
    q.Open();
    const bool done = q.GetInt(0) == 1 && (q.GetInt(1) == 0 || q.GetInt(2) > 0);
    q.Close();
    tr.Commit();
    return done;
  }
  // Waits until it has, for a minute at most.
  void WaitDone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On a thread of its own: once the commit is with the server, the network
  // holds and `db`'s call is cut, as the guard cuts it at its deadline; then
  // the server goes on with the commit. Whether the commit was seen.
  bool CutOnceSeen(z8test::LoopbackProxy& proxy, FbDatabase& db) {
    FbDatabase look;
    look.Attach(settings_.GetDatabaseName(), settings_.UserName, settings_.Password);
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < end) {
      FbTransaction tr(look, FbTransactionKind::ReadCommitted);
      tr.Start();
      FbStatement q(look, tr, "select SEEN from CUT_GATE");
      q.Open();
      seen = q.GetInt(0) == 1;
      q.Close();
      tr.Commit();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (seen) {
      proxy.Hold();
      db.Cancel();
      LetGo(look);
    }
    look.Detach();
    return seen;
  }

 private:
  static void LetGo(FbDatabase& db) {
    FbTransaction tr(db, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, "execute block as declare n bigint; begin n = gen_id(CUT_LET_GO, 1); end");
    tr.Commit();
  }
  void Run(const std::string& sql) {
    FbTransaction tr(admin_, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, sql);
    tr.Commit();
  }

  FBSettings settings_;
  std::string table_;
  FbDatabase admin_;
};

// Holds on the server the first read of one patient (spGetPatient for
// `patientId`), or of one examination entry's signals (spGetSignals), until
// the test lets it go (a minute at most), so that the test can hold the
// network first: the answer of exactly that read then meets the held network.
// Made on the suite's archive before the program connects, and taken away
// again after it ended: the procedure is the archive's own once more.
class ReadGate {
 public:
  // A read of the archive's: its procedure, with its parameter that names
  // the row the gate holds, and what the procedure returns.
  struct Read {
    std::string procedure;
    std::string header;  // the parameters and what it returns
    std::string key;     // the parameter that names the row
    std::string body;    // the procedure's own statements
  };
  static Read PatientRead() {
    return {"spGetPatient",
            "(PATIENT_ID bigint) returns ("
            "PRIVATE_CODE varchar(16), NAME varchar(64), SEX char(1), BIRTHDATE date, COUNTRY_ID char(2), "
            "CITY varchar(32), ADDRESSLINE1 varchar(64), ADDRESSLINE2 varchar(64), POSTAL_CODE char(6), "
            "PHONE1 char(16), PHONE2 char(16), MOBILE char(16), EMAIL varchar(32))",
            "PATIENT_ID",
            "  for select PRIVATE_CODE, NAME, SEX, BIRTHDATE, COUNTRY_ID, CITY, ADDRESSLINE1, ADDRESSLINE2, "
            "             POSTAL_CODE, PHONE1, PHONE2, MOBILE, EMAIL "
            "      from PATIENT where PATIENT_ID = :PATIENT_ID "
            "      into :PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, :COUNTRY_ID, :CITY, :ADDRESSLINE1, :ADDRESSLINE2, "
            "           :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL "
            "  do suspend; "};
  }
  static Read SignalsRead() {
    return {"spGetSignals",
            "(EXAMINATION_ENTRY_ID bigint) returns (NAME char(3), SAMPLING integer, "
            "ECG blob sub_type 0 segment size 80, SAMPLE_LENGTH integer, STATUS integer)",
            "EXAMINATION_ENTRY_ID",
            "  for select NAME, SAMPLING, ECG, SAMPLE_LENGTH, STATUS from SIGNAL "
            "      where EXAMINATION_ENTRY_ID = :EXAMINATION_ENTRY_ID "
            "      into :NAME, :SAMPLING, :ECG, :SAMPLE_LENGTH, :STATUS "
            "  do suspend; "};
  }

  // Sequences, not rows: the read runs in a read-only transaction, which
  // writes no row, not even in an autonomous one.
  ReadGate(const FBSettings& settings, int patientId) : ReadGate(settings, PatientRead(), patientId) {}
  ReadGate(const FBSettings& settings, Read read, int keyValue) : read_(std::move(read)) {
    admin_.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
    Run("create sequence READ_GATE_SEEN");
    Run("create sequence READ_GATE_GO");
    const std::string value = std::to_string(keyValue);
    Run(Procedure("declare since timestamp; ",
                  "  if (" + read_.key + " = " + value + " and gen_id(READ_GATE_SEEN, 1) = 1) then "
                  "  begin "
                  "    since = cast('NOW' as timestamp); "
                  "    while (gen_id(READ_GATE_GO, 0) = 0 and "
                  "           datediff(millisecond from since to cast('NOW' as timestamp)) < 60000) do "
                  "      since = since; "
                  "  end "));
  }
  ~ReadGate() {
    Run(Procedure("", ""));
    Run("drop sequence READ_GATE_SEEN");
    Run("drop sequence READ_GATE_GO");
    admin_.Detach();
  }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // Whether the read is held on the server.
  bool Seen() {
    FbTransaction tr(admin_, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin_, tr, "select gen_id(READ_GATE_SEEN, 0) from RDB$DATABASE");
    q.Open();
    const bool seen = q.GetInt(0) >= 1;
    q.Close();
    tr.Commit();
    return seen;
  }
  void LetGo() { Run("alter sequence READ_GATE_GO restart with 1"); }

 private:
  // The archive's procedure, with `declarations` and `before` its statements.
  std::string Procedure(const std::string& declarations, const std::string& before) const {
    return "create or alter procedure \"" + read_.procedure + "\" " + read_.header + " as " + declarations +
           "begin " + before + read_.body + "end";
  }
  void Run(const std::string& sql) {
    FbTransaction tr(admin_, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, sql);
    tr.Commit();
  }

  Read read_;
  FbDatabase admin_;
};

// A case of a save cut at its commit (LostServerTest::SaveCutAtCommit).
struct CutCommitCase {
  const char* name;
  bool lands;         // the server commits what it got
  bool retryAtOnce;   // "Повтор" in the sentence; else "Отмена" and a save later
};

class LostServerTest : public ::testing::Test {
 protected:
  // One archive for the suite, made through the server: the practice's
  // patients, each with one examination. Each test reads it as the program
  // does; the save test adds one examination and counts its own.
  static void SetUpTestSuite() {
    server_ = new z8test::LoopbackServer;
    startError_ = server_->Start(z8test::ProcessDir() / "server");
    if (!startError_.empty()) return;
    ProgramApp();
    SetProgramSecretStore(&suiteSecrets_);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((z8test::ProcessDir() / "suite-settings").string()));
    programDir_ = z8test::ProcessDir() / "prog";
    fs::create_directories(programDir_);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql", "patch.8.6.sql"})
      fs::copy_file(z8test::PatchSourceDir() / patch, programDir_ / patch, fs::copy_options::overwrite_existing);
    settings_ = new FBSettings("127.0.0.1", server_->port(), (z8test::ProcessDir() / "shared archive.fdb").string(),
                               "SYSDBA", server_->password());
    // The archive is a copy of the template the window tests share (made
    // once by the creation worker); the server serves it from here on.
    std::string error;
    const fs::path made = TemplateArchive("lost-server-template", error);
    if (made.empty()) {
      startError_ = "the archive cannot be made: " + error;
      return;
    }
    fs::copy_file(made, settings_->Alias, fs::copy_options::overwrite_existing);
    // Right after its start a server on a loaded machine may take longer than
    // the program's greeting bound; the suite's own connections wait for it.
    TZ8DataModule module(programDir_);
    if (const std::string error = z8test::ConnectOnceTheServerAnswers(module, *settings_); !error.empty()) {
      startError_ = error;
      return;
    }
    for (int n = 0; n < kPatients; ++n) {
      Patient p;
      p.name = PatientName(n);
      p.sex = n % 2 ? 'F' : 'M';
      p.birthDate = z8::EncodeDate(1950 + n, 1 + n % 12, 1 + n % 28);
      module.AddPatient(p, false);
      auto exam = z8test::SyntheticExamination('S', p.id, 500, 500);
      exam->patient = p;
      module.StoreNewExamination(*exam);
      patientIds_.push_back(p.id);
    }
    module.Disconnect();
    SetProgramSecretStore(nullptr);
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
    delete settings_;
    settings_ = nullptr;
  }

  void SetUp() override {
    if (!startError_.empty()) {
      if (startError_.find("not installed") != std::string::npos) GTEST_SKIP() << startError_;
      FAIL() << startError_;
    }
    SetProgramSecretStore(&secrets_);
    SetCurrentResourceModule(nullptr);
    folder_ = z8test::TestDir();
    // The program starts on the suite's archive.
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    settings_->Write(ini, CurrentDbSection());
  }
  void TearDown() override {
    // Every test leaves the server running for the next.
    if (server_ && !server_->Running()) {
      EXPECT_EQ(server_->Resume(), "");
    }
    SetProgramSecretStore(nullptr);
  }

  StartupOptions Options() {
    StartupOptions o;
    o.instanceKey = QString::fromStdString("z8lost-" + std::to_string(::getpid()));
    o.lockFolder = QString::fromStdString(folder_.string());
    o.programPath = QString::fromStdString((programDir_ / "Zelmora8").string());
    o.databaseSupported = [] { return true; };
    o.deviceSources = [] { return DeviceSources{}; };
    return o;
  }

  // Runs the program; `work` sees the running main window, which is then closed.
  int Run(std::function<void(TMainECGForm8&)> work) {
    StartupOptions options = Options();
    options.whenRunning = [work](TMainECGForm8& form) {
      work(form);
      form.close();
      QCoreApplication::quit();
    };
    return RunZelmora8(options);
  }

  // Answers the windows of the main window's new-patient road: the first card
  // is filled in (`name`, born `birth`, male) and confirmed, after `beforeOk`;
  // the road's later windows are left, an examination's data shown noted in
  // `dataShown`.
  static std::function<void(QDialog*)> FillTheRoadsCard(QPointer<TPatDataForm>& card, bool& dataShown,
                                                        const QString& name, const QString& birth,
                                                        std::function<void()> beforeOk = {}) {
    return [&card, &dataShown, name, birth, beforeOk](QDialog* d) {
      auto* shown = dynamic_cast<TPatDataForm*>(d);
      if (!shown || card) {
        dataShown = dataShown || dynamic_cast<TExamDataForm*>(d);
        if (d && !shown)
          QMetaObject::invokeMethod(d, "done", Qt::QueuedConnection, Q_ARG(int, TExamDataForm::kModalLeave));
        return;
      }
      card = shown;
      card->EditName->setText(name);
      card->MaskEditBirthDate->setText(birth);
      card->RBMale->setChecked(true);
      if (beforeOk) beforeOk();
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
    };
  }

  // The program starts on the suite's archive through `proxy`.
  void StartThrough(const z8test::LoopbackProxy& proxy) {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    throughProxy.Write(ini, CurrentDbSection());
  }

  QString LostSentence(int port = 0) const {
    return QString::fromStdString(z8::archive::FaultSentence(
        z8::archive::ArchiveFault::ServerLost, "127.0.0.1:" + std::to_string(port ? port : server_->port())));
  }
  // The start-up's box of a server that does not answer.
  QString StartSentence(int port = 0) const {
    return FormStr(FormText::StartServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(port ? port : server_->port()));
  }
  QString LostLine(int port = 0) const {
    return FormStr(FormText::ArchiveWindow::ServerLostTriedAgain)
        .arg(QStringLiteral("127.0.0.1:%1").arg(port ? port : server_->port()));
  }

  // The program starts on the suite's archive through `proxy`.
  void WorkThrough(const z8test::LoopbackProxy& proxy) {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    throughProxy.Write(ini, CurrentDbSection());
  }
  void SaveCutAtCommit(const CutCommitCase& c);
  int AttachRequests();

  // Examinations stored for `patientId`, read by a connection of its own.
  int ExaminationsOf(int patientId) {
    TZ8DataModule reader(programDir_);
    EXPECT_EQ(z8test::ConnectOnceTheServerAnswers(reader, *settings_), "");
    std::vector<int> ids;
    reader.GetExaminationIds(patientId, ids);
    const int patients = reader.CountPatients();
    EXPECT_EQ(patients, kPatients) << "no patient stored twice, none lost";
    reader.Disconnect();
    return static_cast<int>(ids.size());
  }

  // Patients of that name in the archive, read by a connection of its own; and
  // taken out again, so that the suite's archive stays as it was.
  int PatientsNamed(const std::string& name) {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(db, tr, "select count(*) from PATIENT where NAME = :NAME");
    q.SetString("NAME", name);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    db.Detach();
    return n;
  }
  // Stores a patient with one examination and exports him to `file` as the
  // program does; his id, 0 where the archive could not be reached.
  int StoreAndExport(const std::string& name, char sex, double birthDate, const fs::path& file) {
    TZ8DataModule exporter(programDir_);
    const std::string error = z8test::ConnectOnceTheServerAnswers(exporter, *settings_);
    EXPECT_EQ(error, "");
    if (!error.empty()) return 0;
    Patient p;
    p.name = name;
    p.sex = sex;
    p.birthDate = birthDate;
    exporter.AddPatient(p, false);
    auto exam = z8test::SyntheticExamination('A', p.id, 2000, 3000);
    exam->patient = p;
    exporter.StoreNewExamination(*exam);
    {
      Z8Export out(&exporter, file.string());
      out.ExportPatient(p.id);
    }
    exporter.Disconnect();
    return p.id;
  }
  void DeletePatientsNamed(const std::string& name) {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(db, tr, "delete from PATIENT where NAME = :NAME");
    q.SetString("NAME", name);
    q.Execute();
    q.Close();
    tr.Commit();
    db.Detach();
  }

  static z8test::LoopbackServer* server_;
  static std::string startError_;
  static z8test::MemorySecretStore suiteSecrets_;
  static fs::path programDir_;
  static FBSettings* settings_;
  static std::vector<int> patientIds_;
  z8test::MemorySecretStore secrets_;
  fs::path folder_;
};

z8test::LoopbackServer* LostServerTest::server_ = nullptr;
std::string LostServerTest::startError_;
z8test::MemorySecretStore LostServerTest::suiteSecrets_;
fs::path LostServerTest::programDir_;
FBSettings* LostServerTest::settings_ = nullptr;
std::vector<int> LostServerTest::patientIds_;

// "Настройка" with the server stopped: the sentence (asked again after
// "Повтор" while it is still stopped), then the dialog on its archive page,
// whichever page was used last, without the archive's pages; "Отмена" in
// "Выбор архива" tries the stored archive again and says it cannot, naming
// the cause, in one box and no other; the program ends whole (the data module ends before the dialog
// whose grids showed its lists).
TEST_F(LostServerTest, TheSettingsOpenWithoutTheServerAndTheProgramEndsWhole) {
  // The colours were the page used last: it would open there with the server up.
  TRegWriter(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup))
      .WriteInteger("SetupActivePage", TSetupDlg::PageColors);
  // The sentence says that the settings open without the archive's pages.
  const QString withoutPages =
      FormStr(FormText::SettingsServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(server_->port()));
  ModalWatcher watcher;
  bool shown = false, archivePage = false, doctorsOff = false, gridsLetGo = false;
  int openedOn = -1;
  int retries = 0;
  watcher.dialog = [&](QDialog* d) {
    if (auto* setup = dynamic_cast<TSetupDlg*>(d)) {
      // Back on the dialog after a message: the closer below ends it.
      if (shown) return;
      shown = true;
      openedOn = setup->PageControl->currentIndex();
      archivePage = setup->PageControl->isTabEnabled(TSetupDlg::PageDB);
      doctorsOff = !setup->PageControl->isTabEnabled(TSetupDlg::PageDoctors) &&
                   !setup->PageControl->isTabEnabled(TSetupDlg::PageGroups);
      gridsLetGo = !setup->DBGridDoctors->Model()->DataSet() && !setup->DBGridGroups->Model()->DataSet();
      Picture(setup, "settings-without-server.png");
      // "Выбор архива", then "Отмена" there.
      QMetaObject::invokeMethod(setup->SBSelect, "click", Qt::QueuedConnection);
      return;
    }
    if (auto* select = dynamic_cast<TDbSettingsForm*>(d)) {
      QMetaObject::invokeMethod(select->SBCancel, "click", Qt::QueuedConnection);
      return;
    }
  };
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            "settings-message-" + std::to_string(watcher.texts.size()) + ".png");
    // "Повтор" once while the server is still stopped: the sentence again.
    if (text == withoutPages && retries++ == 0) return QStringLiteral("Button%1").arg(mrRetry);
    return QString::number(mrCancel).prepend("Button");
  };
  QTimer closer;
  closer.setInterval(50);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // Once "Выбор архива" has come and gone, the settings are closed.
    auto* setup = dynamic_cast<TSetupDlg*>(QApplication::activeModalWidget());
    if (setup && watcher.texts.size() >= 3) static_cast<QDialog*>(setup)->reject();
  });
  bool heldAtTheEnd = false;
  const int status = Run([&](TMainECGForm8& form) {
    server_->Stop();
    closer.start();
    // The command is called directly: an error out of it would otherwise leave
    // this work unfinished and the program waiting for an end never asked for.
    try {
      form.Service->trigger();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the settings command ended in an error: " << e.what();
    }
    closer.stop();
    // Checked before the program ends: a grid of the dialog (which outlives
    // the data module) still showing one of the module's lists would be let go
    // of it only after the list is gone. Told here and let go now, so that the
    // fault fails the test instead of leaving the program's end to chance.
    for (DataSetGrid* grid : {SetupDlg->DBGridDoctors, SetupDlg->DBGridGroups}) {
      if (!grid->Model()->DataSet()) continue;
      heldAtTheEnd = true;
      grid->Detach();
    }
  });
  EXPECT_FALSE(heldAtTheEnd) << "a grid of the settings still showed a list of the data module at the end";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(openedOn, TSetupDlg::PageDB);
  EXPECT_TRUE(archivePage);
  EXPECT_TRUE(doctorsOff);
  EXPECT_TRUE(gridsLetGo);
  // The sentence, asked again after "Повтор", and the failed return to the
  // stored archive, said once: no box of the lost server after it.
  ASSERT_EQ(watcher.texts.size(), 3) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0], withoutPages);
  EXPECT_EQ(watcher.texts[1], withoutPages);
  for (int i : {0, 1}) {
    EXPECT_FALSE(watcher.texts[i].contains(QStringLiteral("select"), Qt::CaseInsensitive));
    EXPECT_TRUE(watcher.details[i].contains(QStringLiteral("connection"))) << watcher.details[i].toStdString();
  }
  // The return to the stored archive names why it failed, as the start-up
  // does: the server named, the engine's words under the details.
  const QString unreachable = QString::fromStdString(z8::archive::ConnectionFaultSentence(
      z8::archive::ArchiveFault::ServerLost, "127.0.0.1:" + std::to_string(server_->port())));
  EXPECT_EQ(watcher.texts[2], ResStr(Z8res::_NoArcConnect) + QStringLiteral("\n\n") + unreachable);
  EXPECT_FALSE(watcher.details[2].isEmpty()) << "the engine's words";
}

// The archive window on a connected workstation whose server stops: a step to
// the next patient meets it; the window says so and shows nothing it could
// not read; opened again while the server is still stopped it says so again,
// and "Повтор" once the server answers brings the lists back on that patient.
TEST_F(LostServerTest, TheArchiveWindowLosesItsServerAndFindsItAgain) {
  ModalWatcher watcher;
  bool serverBack = false;
  watcher.choose = [&](const QString&) {
    Picture(QApplication::activeModalWidget(), "archive-lost-sentence.png");
    // The first time "Отмена"; when the window is opened again, the server is
    // started and the user asks to try again.
    if (watcher.texts.size() == 1) return QStringLiteral("Button%1").arg(mrCancel);
    serverBack = server_->Resume().empty();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  std::int64_t patientAtLoss = 0;
  int rowsLost = -1, examRowsLost = -1;
  bool commandsOff = false, exitOn = false;
  QString headingLost;
  int rowsBack = -1, examRowsBack = -1;
  std::int64_t patientBack = 0;
  bool commandsBack = false;
  int rowBack = -1, stepAfter = -1, examRowsAfterStep = -1;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      TZ8DataModule* module = Z8DataModule;
      w->DBGridPts->setFocus();
      for (int i = 0; i < 5; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      server_->Stop();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      patientAtLoss = patientIds_[6];
      QCoreApplication::processEvents();
      rowsLost = w->DBGridPts->model()->rowCount();
      examRowsLost = w->DBGridExams8_12->model()->rowCount();
      commandsOff = !w->ExaminPatient->isEnabled() && !w->DeletePatient->isEnabled() &&
                    !w->EditPatient->isEnabled() && !w->AnalysExam->isEnabled() && !w->DeleteExam->isEnabled() &&
                    !w->Find->isEnabled() && !w->FilterArc->isEnabled();
      exitOn = w->Exit->isEnabled();
      headingLost = w->StaticText1->text();
      EXPECT_TRUE(module->ServerLost());
      Picture(w, "archive-after-lost-server.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
    // Opened again, the window first asks about the server; it is looked at
    // once that is answered.
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      QCoreApplication::processEvents();
      rowsBack = w->DBGridPts->model()->rowCount();
      examRowsBack = w->DBGridExams8_12->model()->rowCount();
      patientBack = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      commandsBack = w->ExaminPatient->isEnabled() && w->DeletePatient->isEnabled() && w->EditPatient->isEnabled() &&
                     w->AnalysExam->isEnabled();
      rowBack = w->DBGridPts->currentIndex().row();
      Picture(w, "archive-server-found-again.png");
      // The grid follows the user's steps again.
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      stepAfter = Z8DataModule->DataSetPatients.RecNo();
      examRowsAfterStep = w->DBGridExams8_12->model()->rowCount();
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (int i : {0, 1}) {
    EXPECT_EQ(watcher.texts[i], LostSentence());
    EXPECT_TRUE(watcher.details[i].contains(QStringLiteral("connection")) ||
                watcher.details[i].contains(QStringLiteral("network")))
        << watcher.details[i].toStdString();
  }
  EXPECT_EQ(rowsLost, 0);
  EXPECT_EQ(examRowsLost, 0);
  EXPECT_TRUE(commandsOff);
  EXPECT_TRUE(exitOn);
  EXPECT_EQ(headingLost, ResStr(Z8res::_PatientsList));
  EXPECT_TRUE(serverBack);
  EXPECT_EQ(rowsBack, kPatients);
  EXPECT_EQ(examRowsBack, 1);
  EXPECT_EQ(patientBack, patientAtLoss);
  EXPECT_EQ(rowBack, 6) << "the grid shows the patient the list stands on";
  EXPECT_EQ(stepAfter, 7);
  EXPECT_EQ(examRowsAfterStep, 1);
  EXPECT_TRUE(commandsBack);
}

// A save whose write is open (the duplicate-patient question is up) when the
// server stops: told as not saved, the examination keeps no id; saved again
// once the server is back, it is stored once.
TEST_F(LostServerTest, AnExaminationSavedWhileTheServerStopsIsStoredOnceWhenSavedAgain) {
  const int patientId = patientIds_[3];
  const int before = ExaminationsOf(patientId);
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    Picture(QApplication::activeModalWidget(), "save-lost-sentence.png");
    return QString();
  };
  int asked = 0;
  watcher.dialog = [&](QDialog* d) {
    if (auto* precheck = dynamic_cast<TPrecheckForm*>(d)) {
      // The first time the server goes away while the question is up.
      if (asked++ == 0) server_->Stop();
      QMetaObject::invokeMethod(precheck->BBSelected, "click", Qt::QueuedConnection);
    }
  };
  ArchiveSaveResult first = ArchiveSaveResult::Added, second = ArchiveSaveResult::Failed;
  int idAfterFailure = -1, patientAfterFailure = -1;
  QStringList textsAfterFailure;
  const int status = Run([&](TMainECGForm8& form) {
    auto exam = z8test::SyntheticExamination('S', 0, 500, 500);
    // The same person typed in anew: the archive asks whether he is the stored one.
    exam->patient = Patient();
    exam->patient.name = PatientName(3);
    exam->patient.sex = 'F';
    exam->patient.birthDate = z8::EncodeDate(1953, 4, 4);
    exam->state = StateRecordedNew;
    first = SaveToArchive(&form, *exam, 0, true);
    idAfterFailure = exam->id;
    patientAfterFailure = exam->patient.id;
    textsAfterFailure = watcher.texts;
    EXPECT_EQ(server_->Resume(), "");
    second = SaveToArchive(&form, *exam, 0, true);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, ArchiveSaveResult::Failed);
  EXPECT_EQ(idAfterFailure, 0);
  EXPECT_EQ(patientAfterFailure, 0);
  ASSERT_EQ(textsAfterFailure.size(), 1);
  EXPECT_EQ(textsAfterFailure[0].toStdString(),
            z8::archive::SaveFaultSentence(z8::archive::ArchiveFault::ServerLost,
                                           "127.0.0.1:" + std::to_string(server_->port())));
  EXPECT_EQ(second, ArchiveSaveResult::Added);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(ExaminationsOf(patientId), before + 1);
}

// The server stops under the shown archive window while the user only looks
// at it: within a tick or two the list is empty and a line of the window names
// the server and says it is tried again; no box. Started again, the server is
// found by the window itself, which reads its lists back on the patient it
// stood on, no key pressed.
TEST_F(LostServerTest, TheShownWindowSaysTheServerLostInALineAndFindsItAgainByItself) {
  ModalWatcher watcher;
  bool lineShown = false, lineGone = false, rowsBack = false;
  int rowsLost = -1;
  QString lineText;
  std::int64_t patientBack = 0;
  bool commandsBack = false;
  qint64 lostAfterMs = -1;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      w->DBGridPts->setFocus();
      for (int i = 0; i < 5; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      server_->Stop();
      QElapsedTimer clock;
      clock.start();
      lineShown = TurnUntil([&] { return w->ServerLostLine->isVisible() && w->DBGridPts->model()->rowCount() == 0; },
                            10000);
      lostAfterMs = clock.elapsed();
      rowsLost = w->DBGridPts->model()->rowCount();
      lineText = w->ServerLostLine->text();
      Picture(w, "archive-server-lost-line.png");
      EXPECT_EQ(server_->Resume(), "");
      rowsBack = TurnUntil([&] { return w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      lineGone = !w->ServerLostLine->isVisible();
      patientBack = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      commandsBack = CommandsOn(w);
      Picture(w, "archive-server-back-by-itself.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(lineShown) << "after " << lostAfterMs << " ms";
  EXPECT_EQ(rowsLost, 0);
  EXPECT_EQ(lineText, LostLine());
  EXPECT_TRUE(rowsBack);
  EXPECT_TRUE(lineGone);
  EXPECT_EQ(patientBack, patientIds_[5]);
  EXPECT_TRUE(commandsBack);
}

// "Отмена" in the sentence of a command that met the stopped server does not
// leave the window grey: once the server answers again, the window is back
// with its commands, the search finds a patient and a step moves the list.
TEST_F(LostServerTest, AfterCancelInTheSentenceTheCommandsWorkOnceTheServerAnswers) {
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
  bool greyAfterCancel = false, back = false, stepped = false;
  std::string found;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      w->DBGridPts->setFocus();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      server_->Stop();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      greyAfterCancel = !CommandsOn(w);
      EXPECT_EQ(server_->Resume(), "");
      back = TurnUntil([&] { return CommandsOn(w) && w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      w->EditSearch->setText(QString::fromStdString(PatientName(12)));
      QCoreApplication::processEvents();
      found = Z8DataModule->DataSetPatients.AsString("NAME");
      const int row = Z8DataModule->DataSetPatients.RecNo();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      stepped = Z8DataModule->DataSetPatients.RecNo() == row + 1;
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0], LostSentence());
  EXPECT_TRUE(greyAfterCancel);
  EXPECT_TRUE(back);
  EXPECT_EQ(found, PatientName(12));
  EXPECT_TRUE(stepped);
}

// The network to the server stops passing anything while every socket stays
// open (a pulled cable, a dropped tunnel), through a proxy that holds. The
// window's event loop keeps turning while the check hangs, and says the
// server lost within the follower's deadline; a step the user takes meanwhile
// waits for that deadline at most, the connection then cut, and is answered by
// the sentence. Once the network passes again the window is back by itself.
TEST_F(LostServerTest, ANetworkThatStopsAnsweringNeverHoldsTheWindow) {
  constexpr int kDeadlineMs = 1500;
  // A command may wait for the check under way to reach its deadline: a tick
  // and the deadline, and a generous margin for a loaded machine.
  constexpr int kCommandBoundMs = 200 + kDeadlineMs + 2500;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    throughProxy.Write(ini, CurrentDbSection());
  }
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
  qint64 commandMs = -1, lostMs = -1;
  int ticks = 0, ticksWhileHanging = -1;
  bool lostByCommand = false, backAfterCommand = false, lostWhileLooking = false, backAfterLooking = false;
  std::int64_t patientBack = 0, patientAtHold = 0;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, kDeadlineMs);
      QTimer ticker;
      ticker.setInterval(50);
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
      ticker.start();
      w->DBGridPts->setFocus();
      for (int i = 0; i < 3; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      // Both connections, the window's and the follower's, go through the proxy.
      TurnUntil([&] { return proxy.accepted() >= 2; }, 5000);

      // A step while the network holds: it waits on the cut connection.
      proxy.Hold();
      QElapsedTimer clock;
      clock.start();
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      commandMs = clock.elapsed();
      lostByCommand = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 5000);
      Picture(w, "archive-network-held-after-command.png");
      proxy.Pass();
      backAfterCommand = TurnUntil([&] { return CommandsOn(w) && !w->ServerLostLine->isVisible(); }, 20000);

      // Held again while the user only looks: the window goes on turning.
      patientAtHold = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      proxy.Hold();
      const int ticksBefore = ticks;
      clock.restart();
      lostWhileLooking = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 15000);
      lostMs = clock.elapsed();
      ticksWhileHanging = ticks - ticksBefore;
      Picture(w, "archive-network-held-while-looking.png");
      proxy.Pass();
      backAfterLooking =
          TurnUntil([&] { return CommandsOn(w) && w->DBGridPts->model()->rowCount() == kPatients; }, 20000);
      patientBack = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID);
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  EXPECT_LE(commandMs, kCommandBoundMs);
  ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0], LostSentence(proxy.port()));
  EXPECT_TRUE(lostByCommand);
  EXPECT_TRUE(backAfterCommand);
  EXPECT_TRUE(lostWhileLooking) << "after " << lostMs << " ms";
  EXPECT_LE(lostMs, 200 + kDeadlineMs + 2500);
  // Every 50 ms while the check hung: far more than a blocked loop would let through.
  EXPECT_GE(ticksWhileHanging, static_cast<int>(lostMs / 50 / 3));
  EXPECT_TRUE(backAfterLooking);
  EXPECT_EQ(patientBack, patientAtHold);
  std::cout << "[ figures ] a step during the held network returned after " << commandMs
            << " ms; the window said lost after " << lostMs << " ms with " << ticksWhileHanging
            << " ticks of 50 ms let through\n";
}

// The user types a name in "Поиск" just as the network to the server stops
// passing anything. The first letter's search waits on the network until the
// follower's deadline cuts it; the letters typed meanwhile (queued by the
// window system) and after it all reach the search box; the window says the
// server is lost in its line and in no box besides. Once the network passes,
// the window is back by itself, on the patient the whole text names.
TEST_F(LostServerTest, LettersTypedInTheSearchWhileTheNetworkHoldsAreKeptAndSearchedOnceItPasses) {
  constexpr int kDeadlineMs = 1500;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  WorkThrough(proxy);
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    Picture(QApplication::activeModalWidget(), "search-held-box.png");
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  const int wantedRow = 17;
  const QString wanted = QString::fromStdString(PatientName(wantedRow));
  std::atomic<bool> firstHeld{false}, restTyped{false};
  qint64 firstLetterMs = -1;
  bool focused = false, allTyped = false, lostSaid = false, back = false;
  QString textLost, textBack;
  int rowsLost = -1, rowBack = -1;
  std::string nameBack;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, kDeadlineMs);
      TurnUntil([&] { return proxy.accepted() >= 2; }, 5000);
      w->activateWindow();
      w->EditSearch->setFocus();
      QCoreApplication::processEvents();
      focused = w->focusWidget() == w->EditSearch;
      QWindow* window = w->windowHandle();
      proxy.Hold();
      std::thread typist([&, window] {
        while (!firstHeld) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Well inside the deadline: the first letter's search is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (QChar c : wanted.mid(1)) Type(window, c);
        restTyped = true;
      });
      QElapsedTimer clock;
      clock.start();
      firstHeld = true;
      Type(window, wanted[0]);
      firstLetterMs = clock.elapsed();
      // The typist waits for each key to be handled: the loop turns until it is done.
      allTyped = TurnUntil([&] { return restTyped.load(); }, 30000);
      if (allTyped)
        typist.join();
      else
        typist.detach();
      lostSaid = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 10000);
      textLost = w->EditSearch->text();
      rowsLost = w->DBGridPts->model()->rowCount();
      Picture(w, "archive-search-typed-while-held.png");
      proxy.Pass();
      back = TurnUntil(
          [&] {
            return !w->ServerLostLine->isVisible() && w->DBGridPts->model()->rowCount() == kPatients &&
                   Z8DataModule->DataSetPatients.AsString("NAME") == PatientName(wantedRow);
          },
          20000);
      textBack = w->EditSearch->text();
      nameBack = Z8DataModule->DataSetPatients.AsString("NAME");
      rowBack = w->DBGridPts->currentIndex().row();
      Picture(w, "archive-search-done-when-back.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(allTyped);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(lostSaid);
  EXPECT_EQ(textLost, wanted) << "every letter typed stays in the search box";
  EXPECT_EQ(rowsLost, 0);
  EXPECT_TRUE(back);
  EXPECT_EQ(textBack, wanted);
  EXPECT_EQ(nameBack, PatientName(wantedRow));
  EXPECT_EQ(rowBack, wantedRow);
  std::cout << "[ figures ] the first letter's search returned after " << firstLetterMs << " ms\n";
}

// A command that meets the held network opens the question of the lost
// server ("Повтор" or "Отмена") over the archive window; the user leaves it
// open, and the network passes again. The window comes back under the
// question by itself, and the question, which asked the user to try again
// once the server works, closes: the window has tried and succeeded.
TEST_F(LostServerTest, AQuestionLeftOpenDoesNotKeepTheWindowFromComingBack) {
  constexpr int kDeadlineMs = 1500;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  WorkThrough(proxy);
  QPointer<QMessageBox> question;
  QString questionText;
  bool overWindow = false, backUnderIt = false, closedByItself = false, rowShown = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, kDeadlineMs);
      w->DBGridPts->setFocus();
      for (int i = 0; i < 3; ++i) QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      TurnUntil([&] { return proxy.accepted() >= 2; }, 5000);
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || question) return;
        question = box;
        questionText = box->text();
        overWindow = Over(box, w);
        Picture(box, "question-left-open.png");
        proxy.Pass();
        backUnderIt = TurnUntil(
            [&] {
              return !w->ServerLostLine->isVisible() && w->DBGridPts->model()->rowCount() == kPatients &&
                     CommandsOn(w);
            },
            20000);
        closedByItself = TurnUntil([&] { return !question || !question->isVisible(); }, 2000);
        Picture(w, "archive-back-under-question.png");
        // Answered here only when the window did not: the test goes on.
        if (question && question->isVisible()) question->reject();
      });
      look.start();
      proxy.Hold();
      // Returns once the question is closed.
      QTest::keyClick(w->DBGridPts, Qt::Key_Down);
      look.stop();
      // The grid shows the patient the lists stand on.
      rowShown = TurnUntil(
          [&] {
            const int row = Z8DataModule->DataSetPatients.RecNo();
            return row >= 0 && w->DBGridPts->currentIndex().row() == row &&
                   w->DBGridPts->selectionModel()->isRowSelected(row, QModelIndex());
          },
          5000);
      Picture(w, "archive-back-after-question.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(questionText.isEmpty()) << "the command met the held network without a question";
  EXPECT_EQ(questionText, LostSentence(proxy.port()));
  EXPECT_TRUE(overWindow);
  EXPECT_TRUE(backUnderIt);
  EXPECT_TRUE(closedByItself);
  EXPECT_TRUE(rowShown);
}

// Answers Qt's print dialog: every page to the PDF file `pdf`.
void PrintToFile(QDialog* d, const QString& pdf) {
  auto* dialog = qobject_cast<QPrintDialog*>(d);
  ASSERT_TRUE(dialog);
  auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
  auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
  ASSERT_TRUE(printers && file);
  printers->setCurrentIndex(printers->count() - 1);  // the PDF file
  file->setText(pdf);
  dialog->accept();
}

// A refusal of one of the archive window's commands and a failed print of its
// list open over the window that gave the command (the archive window, the
// list's print preview), not over the main window, whichever window the
// window system holds active.
TEST_F(LostServerTest, RefusalsAndPrintFailuresOfTheArchiveWindowOpenOverTheWindowThatGaveTheCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  struct Seen {
    QString text;
    bool overArchive = false, overPreview = false, overMain = false;
  };
  std::vector<Seen> seen;
  bool previewOverArchive = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      QPointer<QWidget> handled;
      bool printed = false;
      QTimer look;
      look.setInterval(20);
      QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == handled || modal == w) return;
        handled = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          Seen s;
          s.text = box->text();
          s.overArchive = Over(box, w);
          s.overMain = box->parentWidget() && box->parentWidget()->window() == &form;
          if (QWidget* preview = w->findChild<TPreviewGridsForm*>()) s.overPreview = Over(box, preview);
          seen.push_back(s);
          Picture(box, "refusal-" + std::to_string(seen.size()) + ".png");
          QMetaObject::invokeMethod(box->buttons().first(), "click", Qt::QueuedConnection);
          return;
        }
        if (auto* preview = qobject_cast<TPreviewGridsForm*>(modal); preview && !printed) {
          printed = true;
          previewOverArchive = preview->parentWidget() == w;
          // The window system makes the main window the active one.
          form.activateWindow();
          QMetaObject::invokeMethod(preview->SBPrint, "click", Qt::QueuedConnection);
          return;
        }
        if (auto* print = qobject_cast<QPrintDialog*>(modal)) {
          PrintToFile(print, QStringLiteral("/dev/full"));
          return;
        }
      });
      look.start();
      form.activateWindow();
      QCoreApplication::processEvents();
      // "Удалить" with no patient marked: refused in words.
      w->DeletePatientExecute();
      // The list printed to a file that takes no byte.
      auto* closer = new QTimer(w);
      QObject::connect(closer, &QTimer::timeout, [&] {
        auto* preview = qobject_cast<TPreviewGridsForm*>(QApplication::activeModalWidget());
        if (preview && seen.size() >= 2) preview->done(mrOk);
      });
      closer->start(50);
      w->PrintPatientsExecute();
      closer->stop();
      look.stop();
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  QStringList texts;
  for (const Seen& s : seen) texts << s.text;
  ASSERT_EQ(seen.size(), 2u) << texts.join(" | ").toStdString();
  EXPECT_EQ(seen[0].text, ResStr(Z8res::_MarkPtsToDelete));
  EXPECT_TRUE(seen[0].overArchive);
  EXPECT_FALSE(seen[0].overMain);
  EXPECT_TRUE(previewOverArchive);
  EXPECT_TRUE(seen[1].text.startsWith(QStringLiteral("Печать не завершена: файл «/dev/full»"))) << seen[1].text.toStdString();
  EXPECT_TRUE(seen[1].overPreview);
  EXPECT_FALSE(seen[1].overMain);
}

// "Анализ" on an examination whose signals' read meets the network held:
// told as the lost server it is, in its sentence with "Повтор", never as a
// record of the archive that could not be read; no analysis screen opens,
// and once the network passes "Повтор" connects.
TEST_F(LostServerTest, AnAnalysisWhoseSignalsMeetAHeldNetworkIsToldAsALostServer) {
  const int patientId = patientIds_[5];
  int entryId = 0;
  {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(db, tr,
                  "select first 1 EN.EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY EN join EXAMINATION EX on "
                  "EX.EXAMINATION_ID = EN.EXAMINATION_ID where EX.PATIENT_ID = :PATIENT_ID and EN.METHOD = 1");
    q.SetInt("PATIENT_ID", patientId);
    q.Open();
    if (!q.Eof()) entryId = q.GetInt(0);
    q.Close();
    tr.Commit();
    db.Detach();
  }
  ASSERT_GT(entryId, 0);
  ReadGate gate(*settings_, ReadGate::SignalsRead(), entryId);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  WorkThrough(proxy);
  ModalWatcher watcher;
  watcher.choose = [&](const QString&) {
    Picture(QApplication::activeModalWidget(), "analysis-signals-held-" + std::to_string(watcher.texts.size()) + ".png");
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  QStringList screens;
  watcher.dialog = [&](QDialog* d) {
    // The window itself and the waiting line of "Повтор" are no screens.
    if (d == ArchiveECG8Form || qobject_cast<TProgressForm*>(d)) return;
    screens << QString::fromLatin1(d->metaObject()->className());
    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
  };
  // The answer of the held read meets the held network.
  std::atomic<bool> stop{false}, heldAtRead{false};
  std::thread network([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < end) {
      if (gate.Seen()) {
        proxy.Hold();
        heldAtRead = true;
        gate.LetGo();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  QStringList screensAtFirst;
  bool connected = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                    FieldValue(std::int64_t{patientId}));
      w->PageControlExams->setCurrentWidget(w->TabSheetECG12);
      // Posted, as the user's command comes: its error reaches the program's handler.
      QMetaObject::invokeMethod(w->AnalysExam, "trigger", Qt::QueuedConnection);
      connected = TurnUntil([&] { return !watcher.texts.isEmpty() && Z8DataModule->Connected(); }, 30000);
      screensAtFirst = screens;
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  stop = true;
  network.join();
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(heldAtRead);
  ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0].toStdString(), LostSentence(proxy.port()).toStdString());
  EXPECT_FALSE(watcher.details[0].isEmpty()) << "the engine's words";
  EXPECT_TRUE(screensAtFirst.isEmpty()) << screensAtFirst.join(" | ").toStdString();
  EXPECT_TRUE(connected) << "\"Повтор\" did not connect";
}

// An export of three marked patients whose server stops answering between
// the first and the second (the window reads the next patient's
// examinations): no file is given the chosen name, for what it would hold is
// the first patient only, and the user is told the lost server in its
// sentence, no other box; the window stays whole and comes back once the
// network passes.
TEST_F(LostServerTest, AnExportWhoseServerStopsBetweenPatientsWritesNoFileAndTellsTheLostServer) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  WorkThrough(proxy);
  const fs::path file = folder_ / "exported.xml";
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) {
    if (auto* chooser = qobject_cast<QFileDialog*>(d)) ChooseFileInDialog(chooser, QString::fromStdString(file.string()));
  };
  watcher.choose = [&](const QString& text) {
    // The export's own question goes on; the lost server's is left, the
    // network passing again.
    if (text != LostSentence(proxy.port())) return QStringLiteral("Button%1").arg(mrYes);
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  bool held = false, back = false;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      for (int row = 0; row < 3; ++row) w->DBGridPts->MarkRow(row);
      // The first patient written: the network holds before the next is read.
      const QMetaObject::Connection gauge =
          QObject::connect(ProgressForm->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value <= 0 || held) return;
            held = true;
            proxy.Hold();
          });
      // Posted, as the user's command comes: its error reaches the program's handler.
      QMetaObject::invokeMethod(w->Export, "trigger", Qt::QueuedConnection);
      back = TurnUntil(
          [&] {
            return held && watcher.texts.contains(LostSentence(proxy.port())) && !w->PanelArchiveOps->isVisible() &&
                   CommandsOn(w) && w->DBGridPts->model()->rowCount() == kPatients;
          },
          30000);
      QObject::disconnect(gauge);
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(held) << "the export did not write its first patient";
  EXPECT_FALSE(fs::exists(file)) << "a file of the first patient only was given the chosen name";
  for (const auto& left : fs::directory_iterator(folder_))
    EXPECT_EQ(left.path().string().find(".part"), std::string::npos) << left.path();
  QStringList told;
  for (const QString& text : watcher.texts)
    if (text != FormatRes(ResStr(Z8res::_ExportMarkedRecords), {3LL})) told << text;
  ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
  EXPECT_EQ(told[0].toStdString(), LostSentence(proxy.port()).toStdString());
  EXPECT_TRUE(back);
}

// A new patient's card confirmed from the main window while the network to
// the server holds, no archive window shown: the duplicate check is cut at
// the guard's deadline and told as a lost server with "Повтор", not waited
// out. The card stays on screen with what was typed; "Повтор" once the
// network passes confirms it again: the patient is stored, once, and the road
// goes on to the examination data. The program ends whole.
TEST_F(LostServerTest, ACardConfirmedFromTheMainWindowWhileTheNetworkHoldsIsToldAsALostServer) {
  const QString name = QStringLiteral("Держанов Новый Пациент");
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(180)), "");
  StartThrough(proxy);
  ModalWatcher watcher;
  QElapsedTimer clock;
  qint64 toldAfterMs = -1;
  bool retryOffered = false;
  QPointer<TPatDataForm> card;
  bool cardKept = false;
  watcher.choose = [&](const QString&) {
    if (toldAfterMs < 0) toldAfterMs = clock.elapsed();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box)
      for (QAbstractButton* b : box->buttons())
        if (b->objectName() == QStringLiteral("Button%1").arg(mrRetry)) retryOffered = true;
    Picture(QApplication::activeModalWidget(), "card-on-held-network.png");
    cardKept = card && card->isVisible() && card->EditName->text() == name &&
               card->MaskEditBirthDate->text() == QStringLiteral("14-03-1961") && card->RBMale->isChecked();
    if (watcher.texts.size() > 1) return QStringLiteral("Button%1").arg(mrCancel);
    // The network passes while the sentence is up: "Повтор" confirms the card again.
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  bool dataShown = false;
  watcher.dialog = FillTheRoadsCard(card, dataShown, name, QStringLiteral("14-03-1961"), [&] {
    proxy.Hold();
    clock.start();
  });
  bool toldInTime = false;
  const int status = Run([&](TMainECGForm8& form) {
    // Posted: an error out of the command reaches the program's handler.
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    toldInTime = TurnUntil([&] { return !watcher.texts.isEmpty(); }, 60000);
    TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 20000);
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(toldInTime);
  EXPECT_LE(toldAfterMs, 15000) << "the duplicate check waited on the network";
  EXPECT_EQ(watcher.texts, QStringList{FormStr(FormText::Road::CardServerLost)
                                           .arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()))});
  EXPECT_TRUE(retryOffered);
  EXPECT_TRUE(cardKept) << "the card, with what was typed, stays under the sentence";
  EXPECT_TRUE(dataShown) << "the card confirmed again goes on to the examination data";
  EXPECT_EQ(PatientsNamed(name.toStdString()), 1);
  DeletePatientsNamed(name.toStdString());
  std::cout << "[ figures ] a card confirmed on the held network was told lost after " << toldAfterMs << " ms\n";
}

// The whole program in a process of its own, ended while the network to its
// server holds, by SIGTERM or by the user's "Выход": with the archive window
// shown or not, before its follower could notice and after it would have. It
// ends within about 2 s, with status 0, never by a crash, and leaves no
// process behind (so that the next start is not turned away by a copy that
// never ends). So too while only the guard's own attach waits at its
// greeting: that attach is cut and its thread joined before the client
// library is shut down.
TEST_F(LostServerTest, TheProgramEndsWithinSecondsWhileTheNetworkHolds) {
  struct Case {
    const char* name;
    bool archiveShown;
    // How long the network holds before the end is asked for: past the
    // follower's tick and deadline (2 s and 4 s) it has found the server lost.
    int heldMs;
    bool byExit;  // "Выход" in the program; else SIGTERM
    // Only the program's second connection (its guard's own) holds, at its
    // greeting, and from the start; the rest of the network passes.
    bool onlyGuardsAttach = false;
  };
  const Case cases[] = {
      {"SIGTERM, no archive window, at once", false, 0, false},
      {"SIGTERM, the archive window shown, after its follower noticed", true, 8000, false},
      {"Выход, no archive window, at once", false, 300, true},
      {"Выход, no archive window, after the follower's deadline", false, 8000, true},
      {"Выход, the archive window shown, at once", true, 300, true},
      {"Выход, the archive window shown, after its follower noticed", true, 8000, true},
      {"SIGTERM, the guard's own attach held at its greeting", false, 0, false, true},
  };
  // Ending must take seconds; a program that waits on the network is killed here.
  constexpr auto kKillAfter = std::chrono::seconds(40);
  // About 2 s, with a margin for a loaded machine; waiting on the network
  // took a deadline or more.
  constexpr long long kEndsWithinMs = 3500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(180)), "");
    if (c.onlyGuardsAttach) proxy.DelayConnectionsAfter(1, std::chrono::seconds(120));
    const fs::path folder = folder_ / ("child-" + std::to_string(&c - cases));
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "lock");
    const std::string input = "127.0.0.1\n" + std::to_string(proxy.port()) + "\n" + settings_->Alias + "\n" +
                              settings_->UserName + "\n" + settings_->Password + "\n";
    std::vector<std::string> args = {Z8_PROGRAM_CHILD, (folder / "settings").string(), (folder / "lock").string(),
                                      programDir_.string(), c.archiveShown ? "1" : "0"};
    if (c.byExit) args.push_back(std::to_string(c.heldMs));
    z8test::ChildProcess child = z8test::StartChildProcess(args, input);
    char line[64] = {};
    const bool running = std::fgets(line, sizeof line, child.out) && std::string(line) == "running\n";
    std::fclose(child.out);
    EXPECT_TRUE(running) << line;
    if (!c.onlyGuardsAttach) proxy.Hold();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.heldMs));
    const auto asked = std::chrono::steady_clock::now();
    if (!c.byExit) ::kill(child.pid, SIGTERM);
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() - asked < kKillAfter) {
      if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto endedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    if (!ended) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the program was still running " << endedMs << " ms after its end was asked for";
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
      EXPECT_LE(endedMs, kEndsWithinMs);
    }
    std::cout << "[ figures ] " << c.name << ": ended " << endedMs << " ms after its end was asked for\n";
    proxy.Pass();
  }
}

// A save of a patient whose row another workstation's write holds: within the
// lock time-out the user is told in a sentence that the patient is held, with
// "Повтор"; what was typed stays. Once the other write is done, "Повтор"
// stores the examination, once, and the patient as typed.
TEST_F(LostServerTest, ASaveOfAPatientHeldElsewhereIsToldWithRetryAndStoresOnceLetGo) {
  const int patientId = patientIds_[8];
  const int before = ExaminationsOf(patientId);
  TZ8DataModule holder(programDir_);
  ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(holder, *settings_), "");
  auto holding = std::make_unique<TZ8DataModule::WriteScope>(holder.TransactionRW, &holder);
  Patient elsewhere = holder.GetPatient(patientId);
  elsewhere.SetPhone1("111-11-11");
  holder.ModifyPatient(elsewhere, false);

  const QString held =
      QString::fromStdString(z8::archive::FaultSentence(z8::archive::ArchiveFault::PatientHeld));
  ModalWatcher watcher;
  QElapsedTimer sinceLast;
  std::vector<qint64> toldAfterMs;
  watcher.choose = [&](const QString&) {
    toldAfterMs.push_back(sinceLast.restart());
    Picture(QApplication::activeModalWidget(), "save-patient-held-" + std::to_string(watcher.texts.size()) + ".png");
    // The other workstation ends its write while the second sentence is up.
    if (watcher.texts.size() == 2) holding.reset();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  ArchiveSaveResult result = ArchiveSaveResult::Failed;
  std::string phoneAfter;
  const int status = Run([&](TMainECGForm8& form) {
    auto exam = z8test::SyntheticExamination('S', patientId, 500, 500);
    exam->patient = Z8DataModule->GetPatient(patientId);
    exam->patient.SetPhone1("222-22-22");
    exam->state = StateArchivedPatient;
    sinceLast.start();
    result = SaveToArchive(&form, *exam, 0, true);
    phoneAfter = exam->patient.GetPhone1();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (int i : {0, 1}) {
    EXPECT_EQ(watcher.texts[i], held);
    // The lock time-out and a generous margin for a loaded machine.
    EXPECT_LT(toldAfterMs[static_cast<std::size_t>(i)], (z8::servertiming::kLockTimeoutSeconds + 12) * 1000);
  }
  EXPECT_EQ(result, ArchiveSaveResult::Added);
  EXPECT_EQ(phoneAfter, "222-22-22") << "the typing is kept";
  EXPECT_EQ(ExaminationsOf(patientId), before + 1);
  EXPECT_EQ(holder.GetPatient(patientId).GetPhone1(), "222-22-22");
  holder.Disconnect();
}

// A save whose commit left the workstation and was then cut at the deadline,
// the network holding (through a proxy): the server commits it, or refuses
// it, once it has the commit. The user is never told it failed: he is told it
// is not known yet, and once the server answers, which it was; saved again at
// once ("Повтор") or later, the archive holds exactly one copy of the patient
// and of the examination. The server holds the commit by a commit trigger of
// the test's own, which the cut falls into.
TEST_F(LostServerTest, ASaveCutAtItsCommitIsToldTrulyAndStoredOnce) {
  const CutCommitCase cases[] = {{"landed-saved-again-at-once", true, true},
                                 {"landed-left-alone-then-saved", true, false},
                                 {"refused-saved-again-at-once", false, true}};
  for (const CutCommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SaveCutAtCommit(c);
  }
}

void LostServerTest::SaveCutAtCommit(const CutCommitCase& c) {
  const std::string name = std::string("Отрезанов Пациент ") + (c.lands ? "А" : "Б") + (c.retryAtOnce ? "В" : "Г");
  FbDatabase admin;
  admin.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
  // Holds the first commit of a transaction that added an examination, once armed.
  CommitGate gate(*settings_, "EXAMINATION", c.lands, false);
  const auto count = [&](const char* sql) {
    FbTransaction tr(admin, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin, tr, sql);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    return n;
  };
  const auto stored = [&](const char* sql) {
    FbTransaction tr(admin, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin, tr, sql);
    q.SetString("NAME", name);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    return n;
  };
  const char* kPatients = "select COUNT(*) from PATIENT where NAME = :NAME";
  const char* kExaminations =
      "select COUNT(*) from EXAMINATION EX join PATIENT P on P.PATIENT_ID = EX.PATIENT_ID where P.NAME = :NAME";
  const char* kEntries =
      "select COUNT(*) from EXAMINATION_ENTRY EN join EXAMINATION EX on EX.EXAMINATION_ID = EN.EXAMINATION_ID "
      "join PATIENT P on P.PATIENT_ID = EX.PATIENT_ID where P.NAME = :NAME";

  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    throughProxy.Write(ini, CurrentDbSection());
  }
  const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
  const QString unknown =
      QString::fromStdString(z8::archive::CommitUnknownSentence(true, server.toStdString()));
  const QString outcome = QString::fromStdString(
      z8::archive::ArchiveMessage(c.lands ? ArchiveText::CutSaveStored : ArchiveText::CutSaveNotStored));

  // The network passes once the server has decided on the commit it holds:
  // a connection that closes before would cut the commit short on the server.
  const auto passOnceDecided = [&] {
    TurnUntil([&] { return gate.Done(); }, 60000);
    proxy.Pass();
  };
  ModalWatcher watcher;
  int unknownTold = 0;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            std::string("cut-commit-") + c.name + "-" + std::to_string(watcher.texts.size()) + ".png");
    if (text != unknown) return QString();
    ++unknownTold;
    if (!c.retryAtOnce && unknownTold == 1) return QStringLiteral("Button%1").arg(mrCancel);
    // At once: the first time while the network still holds, then it passes.
    // The server may hold the cut connection a moment longer: "Повтор" again
    // then, a few times at most.
    if (c.retryAtOnce && unknownTold == 2) passOnceDecided();
    return QStringLiteral("Button%1").arg(unknownTold < 12 ? mrRetry : mrCancel);
  };
  ArchiveSaveResult first = ArchiveSaveResult::Failed, again = ArchiveSaveResult::Failed;
  int examId = 0, entryId = 0, patientId = 0;
  int patientsLeftAlone = -1, examinationsLeftAlone = -1;
  bool seen = false;
  const int status = Run([&](TMainECGForm8& form) {
    auto exam = z8test::SyntheticExamination('S', 0, 500, 500);
    exam->patient = Patient();
    exam->patient.name = name;
    exam->patient.sex = 'M';
    exam->patient.birthDate = z8::EncodeDate(1971, 5, 6);
    exam->state = StateRecordedNew;
    gate.Arm();
    // The guard of the connection: once the commit is with the server, the
    // network holds and the call is cut.
    std::thread guard([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
    first = SaveToArchive(&form, *exam, 0, true);
    guard.join();
    if (!c.retryAtOnce) {
      // Left alone: once the network passes the archive holds what the server decided.
      passOnceDecided();
      TurnUntil([&] { return stored(kPatients) == (c.lands ? 1 : 0) && count("select COUNT(*) from MON$ATTACHMENTS "
                                                                             "where MON$REMOTE_PROTOCOL is not null") <= 1; },
                20000);
      patientsLeftAlone = stored(kPatients);
      examinationsLeftAlone = stored(kExaminations);
      again = SaveToArchive(&form, *exam, 0, true);
    }
    examId = exam->id;
    entryId = exam->Entry(0)->id;
    patientId = exam->patient.id;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen) << "the commit never reached the server";
  ASSERT_FALSE(watcher.texts.isEmpty());
  EXPECT_EQ(watcher.texts.front(), unknown) << "told as not known yet, never as not saved";
  EXPECT_EQ(watcher.texts.back(), outcome) << watcher.texts.join(" | ").toStdString() << " || "
                                            << watcher.details.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts.count(outcome), 1);
  for (const QString& text : watcher.texts) EXPECT_TRUE(text == unknown || text == outcome) << text.toStdString();
  const ArchiveSaveResult stores = c.lands ? ArchiveSaveResult::Modified : ArchiveSaveResult::Added;
  if (c.retryAtOnce) {
    EXPECT_EQ(first, stores);
  } else {
    EXPECT_EQ(first, ArchiveSaveResult::Failed);
    EXPECT_EQ(patientsLeftAlone, c.lands ? 1 : 0);
    EXPECT_EQ(examinationsLeftAlone, c.lands ? 1 : 0);
    EXPECT_EQ(again, stores);
  }
  EXPECT_EQ(stored(kPatients), 1);
  EXPECT_EQ(stored(kExaminations), 1);
  EXPECT_EQ(stored(kEntries), 1);
  {
    FbTransaction tr(admin, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(admin, tr,
                  "select EX.EXAMINATION_ID, EN.EXAMINATION_ENTRY_ID, P.PATIENT_ID from EXAMINATION_ENTRY EN "
                  "join EXAMINATION EX on EX.EXAMINATION_ID = EN.EXAMINATION_ID "
                  "join PATIENT P on P.PATIENT_ID = EX.PATIENT_ID where P.NAME = :NAME");
    q.SetString("NAME", name);
    q.Open();
    if (!q.Eof()) {
      EXPECT_EQ(q.GetInt(0), examId) << "the examination in memory is the stored one";
      EXPECT_EQ(q.GetInt(1), entryId);
      EXPECT_EQ(q.GetInt(2), patientId);
    }
    q.Close();
    tr.Commit();
  }
  // The suite's archive as it was: the test's patient and its gate go.
  {
    FbTransaction tr(admin, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement del(admin, tr, "delete from PATIENT where NAME = :NAME");
    del.SetString("NAME", name);
    del.Execute();
    tr.Commit();
  }
  admin.Detach();
}

// A workstation started while its server is stopped, or while the host has
// gone silent: the program starts all the same (the box of missing database
// support is for a machine without it), and tells the server in the running
// program's sentence with "Повтор", the engine's words as the detail, within
// the greeting's bound; after "Отмена" it runs with the archive command and
// the settings on; once the server answers, the archive command opens the
// archive, without a restart.
TEST_F(LostServerTest, AProgramStartedWhileItsServerDoesNotAnswerStartsAndOpensTheArchiveOnceItAnswers) {
  struct Case {
    const char* name;
    bool silentHost;     // the network holds; else the server is stopped
    bool retryFirst;     // "Повтор" once while it still does not answer
  };
  const Case cases[] = {
      {"the server stopped", false, true},
      {"the host silent", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
    int port = server_->port();
    if (c.silentHost) {
      StartThrough(proxy);
      port = proxy.port();
      proxy.Hold();
    } else {
      server_->Stop();
    }
    ModalWatcher watcher;
    bool retryOffered = false;
    watcher.choose = [&](const QString&) {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box)
        for (QAbstractButton* b : box->buttons())
          if (b->objectName() == QStringLiteral("Button%1").arg(mrRetry)) retryOffered = true;
      if (watcher.texts.size() == 1)
        Picture(QApplication::activeModalWidget(), std::string("start-") + (c.silentHost ? "silent" : "stopped") +
                                                       ".png");
      return QStringLiteral("Button%1").arg(c.retryFirst && watcher.texts.size() == 1 ? mrRetry : mrCancel);
    };
    // A window the start-up would not open for a server that does not answer
    // (the settings after a failed connection) is closed, so that it is seen.
    QStringList dialogs;
    watcher.dialog = [&](QDialog* d) {
      if (d == ArchiveECG8Form) return;
      dialogs << d->objectName();
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    StartupOptions options = Options();
    // The program's own check of database support, not the tests' stand-in.
    options.databaseSupported = nullptr;
    bool archiveOn = false, settingsOn = false, connectedAtStart = true, shown = false, connected = false;
    int patients = -1;
    QElapsedTimer clock;
    clock.start();
    qint64 runningAfterMs = -1;
    options.whenRunning = [&](TMainECGForm8& form) {
      runningAfterMs = clock.elapsed();
      archiveOn = form.Archive->isEnabled();
      settingsOn = form.Service->isEnabled();
      connectedAtStart = Z8DataModule->Connected();
      if (c.silentHost) {
        proxy.Pass();
      } else {
        EXPECT_EQ(server_->Resume(), "");
      }
      WhenTheWindowWaits([&] {
        shown = true;
        connected = Z8DataModule->Connected();
        patients = Z8DataModule->CountPatients();
        ArchiveECG8Form->ExitExecute();
      });
      form.Archive->trigger();
      form.close();
      QCoreApplication::quit();
    };
    EXPECT_EQ(RunZelmora8(options), 0);
    const int asked = c.retryFirst ? 2 : 1;
    ASSERT_EQ(watcher.texts.size(), asked) << watcher.texts.join(" | ").toStdString();
    for (int i = 0; i < asked; ++i) {
      EXPECT_EQ(watcher.texts[i].toStdString(), StartSentence(port).toStdString());
      EXPECT_FALSE(watcher.details[i].isEmpty()) << "the cause";
    }
    EXPECT_TRUE(retryOffered);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(" | ").toStdString();
    // The greeting's bound, asked twice at most, and a margin for a loaded machine.
    EXPECT_LT(runningAfterMs, 30000);
    EXPECT_FALSE(connectedAtStart);
    EXPECT_TRUE(archiveOn);
    EXPECT_TRUE(settingsOn);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(connected);
    EXPECT_EQ(patients, kPatients);
    std::cout << "[ figures ] " << c.name << ": running " << runningAfterMs << " ms after the start\n";
  }
}

// The waiting lines of a run (the progress window's "Соединение с сервером
// архива ..."): each that showed, with its title and when (from the object's
// making), and a picture of it.
class WaitingLines : public QObject {
 public:
  explicit WaitingLines(std::string pictures) : pictures_(std::move(pictures)) {
    clock.start();
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~WaitingLines() override { QCoreApplication::instance()->removeEventFilter(this); }
  struct Shown {
    QString title;
    qint64 atMs;
  };
  std::vector<Shown> shown;
  // The splash's messages, as it painted them.
  QStringList splash;
  QElapsedTimer clock;
  // Whether one is on screen now.
  static bool OneShows() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TProgressForm*>(w) && w->isVisible()) return true;
    return false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (auto* screen = qobject_cast<QSplashScreen*>(watched); screen && event->type() == QEvent::Paint) {
      if (splash.isEmpty() || splash.back() != screen->message()) splash << screen->message();
      return false;
    }
    if (event->type() != QEvent::Show) return false;
    if (auto* form = qobject_cast<TProgressForm*>(watched)) {
      shown.push_back({form->Title->text(), clock.elapsed()});
      Picture(form, pictures_ + "-" + std::to_string(shown.size()) + ".png");
    }
    return false;
  }

 private:
  std::string pictures_;
};

// A desktop without a keyring: no password is kept, the start asks for it.
class RefusingSecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool Save(const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&) override {}
};

// A start on a silent host, the password asked for: from the password on,
// and again after "Повтор", a line names the server the program waits for;
// it is gone when the box comes, and the box says what is true at the start:
// the program starts, the archive opens once the server answers, the
// settings are under "Настройка".
TEST_F(LostServerTest, AStartOnASilentHostShowsWhatItWaitsForAndSaysWhatComesNext) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  RefusingSecretStore noKeyring;
  SetProgramSecretStore(&noKeyring);
  StartThrough(proxy);
  proxy.Hold();
  WaitingLines lines("start-waiting");
  ModalWatcher watcher;
  qint64 passwordAtMs = -1;
  watcher.dialog = [&](QDialog* d) {
    auto* prompt = qobject_cast<QInputDialog*>(d);
    if (!prompt) {
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
      return;
    }
    prompt->setTextValue(QString::fromStdString(server_->password()));
    passwordAtMs = lines.clock.elapsed();
    QMetaObject::invokeMethod(prompt, "accept", Qt::QueuedConnection);
  };
  std::vector<qint64> boxAtMs;
  std::vector<bool> lineAtBox;
  watcher.choose = [&](const QString&) {
    boxAtMs.push_back(lines.clock.elapsed());
    lineAtBox.push_back(WaitingLines::OneShows());
    Picture(QApplication::activeModalWidget(), "start-silent-box-" + std::to_string(boxAtMs.size()) + ".png");
    // "Повтор" once, while the host is still silent.
    return QStringLiteral("Button%1").arg(boxAtMs.size() == 1 ? mrRetry : mrCancel);
  };
  bool running = false;
  StartupOptions options = Options();
  options.whenRunning = [&](TMainECGForm8& form) {
    running = true;
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  proxy.Pass();
  EXPECT_TRUE(running);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(watcher.texts[i].toStdString(), StartSentence(proxy.port()).toStdString());
    EXPECT_FALSE(watcher.details[i].isEmpty()) << "the engine's words";
    EXPECT_FALSE(lineAtBox[i]) << "box " << i + 1 << " came beside the waiting line";
  }
  // One line after the password, one after "Повтор", each before its box.
  const QString line = FormStr(FormText::DbConnecting).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
  ASSERT_EQ(lines.shown.size(), 2u);
  for (const WaitingLines::Shown& shown : lines.shown) EXPECT_EQ(shown.title.toStdString(), line.toStdString());
  EXPECT_GE(lines.shown[0].atMs, passwordAtMs);
  EXPECT_LT(lines.shown[0].atMs, boxAtMs[0]);
  EXPECT_GT(lines.shown[1].atMs, boxAtMs[0]);
  EXPECT_LT(lines.shown[1].atMs, boxAtMs[1]);
  std::cout << "[ figures ] the line showed " << lines.shown[0].atMs - passwordAtMs
            << " ms after the password and stood " << boxAtMs[0] - lines.shown[0].atMs
            << " ms; after \"Повтор\" it stood " << boxAtMs[1] - lines.shown[1].atMs << " ms\n";
}

// The guard's waits of the start-up tests that hold the network at each
// request in turn: a held read is cut in seconds, not in the program's five.
ArchiveGuard::Timing BriskStart() {
  ArchiveGuard::Timing t;
  t.probeAfter = std::chrono::milliseconds(250);
  t.deadline = std::chrono::milliseconds(2000);
  t.connectTimeoutSeconds = 3;
  t.loginSeconds = 8;
  return t;
}

// More requests than a start makes after its attach: a start that still
// meets the gate there reads without end.
constexpr int kMostStartRequests = 200;

// Every how many requests a start is held. A read takes several requests
// (its preparing, its execution, its fetches), so each read meets the gate
// at one of them at least in the question's test, which holds them all; the
// end's test holds one in three. Under the sanitizers, where a start takes
// several times as long and what is looked for is memory misused, fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kQuestionStride = 4;
constexpr int kEndStride = 8;
#else
constexpr int kQuestionStride = 1;
constexpr int kEndStride = 3;
#endif

// Requests that an attach to the suite's archive sends through a proxy (its
// greeting, its login, the connection's own first read), as the program's
// attach sends them: what the program sends after them is its own.
int LostServerTest::AttachRequests() {
  z8test::LoopbackProxy proxy;
  if (!proxy.Start(server_->port(), std::chrono::seconds(60)).empty()) return 0;
  proxy.HoldAtRequest(1, 0);
  FBSettings through = *settings_;
  through.Port = proxy.port();
  FbDatabase db;
  db.Attach(through.GetDatabaseName(), through.UserName, through.Password, z8::servertiming::kGreetingSeconds);
  const int requests = proxy.Requests();
  db.Detach();
  return requests;
}

// The network held at each request the program sends after its attach, in
// turn, a start for each, until a start runs before its gate is met: a read
// of the connection's own work, and each read the start makes once
// connected (the archive window's lists, their order). Each start asks the
// start-up's question of a server that does not answer, no other box; after
// "Повтор" with the network passing again, the program runs with the
// archive, which opens on its patients.
TEST_F(LostServerTest, AServerLostAtAnyReadOfTheStartIsAskedAboutAndTheArchiveOpensOnceItAnswers) {
  const int attach = AttachRequests();
  ASSERT_GT(attach, 0);
  int reads = 0;
  for (int n = 1; n <= kMostStartRequests && reads == 0; n += kQuestionStride) {
    SCOPED_TRACE("the network held at request " + std::to_string(n) + " after the attach");
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
    proxy.HoldAtRequest(1, attach + n);
    StartThrough(proxy);
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) {
      if (watcher.texts.size() == 1 && n == 1)
        Picture(QApplication::activeModalWidget(), "start-read-held-box.png");
      // "Повтор" once the network passes again.
      if (watcher.texts.size() > 1) return QStringLiteral("Button%1").arg(mrCancel);
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    };
    QStringList dialogs;
    watcher.dialog = [&](QDialog* d) {
      if (d == ArchiveECG8Form) return;
      dialogs << d->objectName();
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    StartupOptions options = Options();
    options.whenModuleMade = [](TZ8DataModule& module) { module.Guard().SetTiming(BriskStart()); };
    bool running = false, held = false, connected = false, shown = false;
    int rows = -1, patients = -1;
    options.whenRunning = [&](TMainECGForm8& form) {
      running = true;
      held = proxy.HeldAtRequest();
      // The running program's reads are not the start's.
      proxy.HoldAtRequest(1, 0);
      if (held) {
        connected = Z8DataModule->Connected();
        WhenTheWindowWaits([&] {
          shown = true;
          rows = ArchiveECG8Form->DBGridPts->model()->rowCount();
          patients = Z8DataModule->CountPatients();
          ArchiveECG8Form->ExitExecute();
        });
        form.Archive->trigger();
      }
      form.close();
      QCoreApplication::quit();
    };
    const int status = RunZelmora8(options);
    proxy.Pass();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(running) << watcher.texts.join(" | ").toStdString();
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(" | ").toStdString();
    if (running && !held) {
      // The start made no more reads: this gate was not met before it ran.
      EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
      reads = n - 1;
      break;
    }
    ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
    EXPECT_EQ(watcher.texts[0].toStdString(), StartSentence(proxy.port()).toStdString());
    EXPECT_FALSE(watcher.details[0].isEmpty()) << "the engine's words";
    EXPECT_TRUE(connected) << "\"Повтор\" did not connect";
    EXPECT_TRUE(shown);
    EXPECT_GT(rows, 0);
    EXPECT_EQ(patients, kPatients);
  }
  EXPECT_GT(reads, 0) << "a start that reads without end";
  std::cout << "[ figures ] the start ran past a gate at request " << reads + 1 << " after its attach ("
            << attach << " requests); every " << kQuestionStride << " of those before it held in turn\n";
}

// The same starts, the system ending the program as soon as the network
// holds: the program ends with status 0, with no box but the start-up's
// question of a server that does not answer.
TEST_F(LostServerTest, TheSystemEndsAStartWhoseServerIsLostAtAnyReadWithStatusZero) {
  // As the program's own first step: a request of the system after a run
  // ended (a late one of this test's) is let go, as in the ending program.
  TerminationSignals::Install();
  const int attach = AttachRequests();
  ASSERT_GT(attach, 0);
  int reads = 0;
  qint64 slowestMs = 0;
  for (int n = 1; n <= kMostStartRequests && reads == 0; n += kEndStride) {
    SCOPED_TRACE("the network held at request " + std::to_string(n) + " after the attach");
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
    proxy.HoldAtRequest(1, attach + n);
    StartThrough(proxy);
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
    watcher.dialog = [&](QDialog* d) { QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection); };
    // The system's request, sent the moment the gate holds.
    std::atomic<bool> done{false};
    std::atomic<long long> askedAtMs{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread system([&] {
      while (!done && !proxy.HeldAtRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (done) return;
      askedAtMs = clock.elapsed();
      ::kill(::getpid(), SIGTERM);
    });
    StartupOptions options = Options();
    options.whenModuleMade = [](TZ8DataModule& module) { module.Guard().SetTiming(BriskStart()); };
    bool running = false;
    options.whenRunning = [&](TMainECGForm8& form) {
      running = true;
      if (!proxy.HeldAtRequest()) done = true;
      form.close();
      QCoreApplication::quit();
    };
    const int status = RunZelmora8(options);
    const qint64 endedAtMs = clock.elapsed();
    done = true;
    system.join();
    proxy.Pass();
    EXPECT_EQ(status, 0);
    for (const QString& text : watcher.texts) EXPECT_EQ(text.toStdString(), StartSentence(proxy.port()).toStdString());
    if (askedAtMs < 0) {
      // The start made no more reads.
      EXPECT_TRUE(running);
      reads = n - 1;
      break;
    }
    // The held read is cut at the guard's deadline, or, held in the guard's
    // own attach, once that attach gives up at its login's bound; then the
    // end comes at once.
    const qint64 endedMs = endedAtMs - askedAtMs;
    slowestMs = std::max(slowestMs, endedMs);
    EXPECT_LT(endedMs, BriskStart().loginSeconds * 1000 + BriskStart().deadline.count() + 3500);
  }
  EXPECT_GT(reads, 0) << "a start that reads without end";
  std::cout << "[ figures ] starts ended by the system at every " << kEndStride << " of " << reads
            << " requests, the slowest " << slowestMs << " ms after the request\n";
}

// "Архив" on a silent host after a start that found it silent: a line names
// the server while the window waits on it, and is gone when the box comes;
// the window then says it tries again, and does: once the host answers, the
// lists come without a command.
TEST_F(LostServerTest, TheArchiveOnASilentHostShowsItsWaitAndConnectsByItselfOnceTheHostAnswers) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  StartThrough(proxy);
  proxy.Hold();
  WaitingLines lines("archive-waiting");
  ModalWatcher watcher;
  std::vector<qint64> boxAtMs;
  std::vector<bool> lineAtBox;
  watcher.choose = [&](const QString&) {
    boxAtMs.push_back(lines.clock.elapsed());
    lineAtBox.push_back(WaitingLines::OneShows());
    Picture(QApplication::activeModalWidget(), "archive-silent-box-" + std::to_string(boxAtMs.size()) + ".png");
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  qint64 pressedAtMs = -1;
  bool lineBefore = false, connected = false, lineGone = false;
  QString lineText;
  int rows = -1;
  StartupOptions options = Options();
  options.whenRunning = [&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      lineBefore = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 5000);
      lineText = w->ServerLostLine->text();
      Picture(w, "archive-silent-window.png");
      proxy.Pass();
      // The guard's tries, each bounded by the greeting's timeout, at the
      // retry interval, and a margin for a loaded machine.
      connected = TurnUntil(
          [&] {
            return Z8DataModule->Connected() && !w->ServerLostLine->isVisible() &&
                   w->DBGridPts->model()->rowCount() > 0;
          },
          30000);
      lineGone = !w->ServerLostLine->isVisible();
      rows = w->DBGridPts->model()->rowCount();
      Picture(w, "archive-silent-window-connected.png");
      w->ExitExecute();
    });
    pressedAtMs = lines.clock.elapsed();
    form.Archive->trigger();
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  proxy.Pass();
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  // The start's own wait, the password kept: the splash names the server.
  EXPECT_TRUE(lines.splash.contains(
      FormStr(FormText::DbConnecting).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()))))
      << lines.splash.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0].toStdString(), StartSentence(proxy.port()).toStdString());
  EXPECT_EQ(watcher.texts[1].toStdString(), LostSentence(proxy.port()).toStdString());
  EXPECT_FALSE(lineAtBox[1]) << "the box came beside the waiting line";
  const QString line = FormStr(FormText::DbConnecting).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
  std::vector<qint64> archiveLines;
  for (const WaitingLines::Shown& shown : lines.shown)
    if (shown.atMs >= pressedAtMs && shown.atMs < boxAtMs[1]) {
      EXPECT_EQ(shown.title.toStdString(), line.toStdString());
      archiveLines.push_back(shown.atMs);
    }
  EXPECT_TRUE(lineBefore);
  EXPECT_EQ(lineText.toStdString(), LostLine(proxy.port()).toStdString());
  EXPECT_TRUE(connected) << "the window did not connect by itself once the host answered";
  EXPECT_TRUE(lineGone);
  EXPECT_GT(rows, 0);
  ASSERT_EQ(archiveLines.size(), 1u) << "one waiting line between \"Архив\" and its box";
  std::cout << "[ figures ] the line showed " << archiveLines[0] - pressedAtMs << " ms after \"Архив\" and stood "
            << boxAtMs[1] - archiveLines[0] << " ms\n";
}

}  // namespace

// Qt's entry for what the window system hands over, as far as a test uses it:
// a key queued as the window system queues what the user types, handled when
// the interface thread next turns its input (the platform header that
// declares it is not installed with Qt). qt_handleKeyEvent waits for the
// interface thread to handle it, input or not, and cannot stand for that.
class QWindowSystemInterface {
 public:
  struct AsynchronousDelivery {};
  template <typename Delivery>
  static bool handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                             const QString& text, bool autorepeat, ushort count);
};

namespace {

// What the user sees of a wait of the program on its server: each waiting
// line as it was painted (its title, when; a picture of it), when each went,
// and whether a key the user pressed during the wait reached the program
// inside it. The key (one no window answers) is pressed once, queued as the
// window system queues it, when the first line has been painted, or at
// PressKeyNow.
class WaitsSeen : public QObject {
 public:
  explicit WaitsSeen(std::string pictures) : pictures_(std::move(pictures)) {
    clock.start();
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~WaitsSeen() override { QCoreApplication::instance()->removeEventFilter(this); }
  struct Line {
    QString title;
    qint64 paintedAtMs;
    qint64 goneAtMs = -1;
  };
  std::vector<Line> lines;
  QElapsedTimer clock;
  bool keyPressed = false;
  // When the key reached the program, and whether inside a wait on the server.
  qint64 keyAtMs = -1;
  bool keyInsideWait = false;

  // The key may be pressed again.
  void ForgetKey() {
    keyPressed = false;
    keyAtMs = -1;
    keyInsideWait = false;
  }
  // Presses the key now towards the window that has the focus.
  void PressKeyNow() {
    if (keyPressed) return;
    keyPressed = true;
    QWindow* to = QGuiApplication::focusWindow();
    if (!to && MainECGForm8) to = MainECGForm8->windowHandle();
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
      QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
          to, type, Qt::Key_F35, Qt::NoModifier, QString(), false, 1);
  }
  // The first line painted at or after `fromMs`; null when none.
  const Line* FirstFrom(qint64 fromMs) const {
    for (const Line& l : lines)
      if (l.paintedAtMs >= fromMs) return &l;
    return nullptr;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F35) {
      if (keyAtMs < 0) {
        keyAtMs = clock.elapsed();
        keyInsideWait = WaitingOnServer();
      }
      return false;
    }
    auto* form = qobject_cast<TProgressForm*>(watched);
    if (!form) return false;
    if (event->type() == QEvent::Hide) {
      if (!lines.empty() && lines.back().goneAtMs < 0) lines.back().goneAtMs = clock.elapsed();
      return false;
    }
    if (event->type() != QEvent::Paint) return false;
    const QString title = form->Title->text();
    if (!lines.empty() && lines.back().goneAtMs < 0 && lines.back().title == title) return false;
    if (!lines.empty() && lines.back().goneAtMs < 0) lines.back().goneAtMs = clock.elapsed();
    lines.push_back({title, clock.elapsed()});
    // Taken once this paint is over, while the line still shows.
    const std::string name = pictures_ + "-" + std::to_string(lines.size()) + ".png";
    QMetaObject::invokeMethod(
        form, [form, name] { if (form->isVisible()) Picture(form, name); }, Qt::QueuedConnection);
    PressKeyNow();
    return false;
  }

 private:
  std::string pictures_;
};

// Each wait of the interface thread on a server that stopped answering, from
// the user's first command on: a line names the server and says what the
// program waits for within about a second, stands over the window in use
// until the wait is over, and is gone before the box that says what came of
// it; a key the user presses meanwhile reaches the program after the wait,
// never inside it. The network holds (through a proxy) and the guard cuts the
// waiting call at its deadline, except in the last case, where the program
// knows the server lost and connects again under the line of a connection.
TEST_F(LostServerTest, EveryWaitOnTheServerShowsItsLineAndTheUsersInputWaitsForIt) {
  // The line a little after servertiming's kWaitShownAfter: a bound for a
  // loaded machine, far below the deadline's cut.
  constexpr qint64 kLineWithinMs = 1500;
  constexpr int kDeadlineMs = 2500;
  const fs::path file = folder_ / "waits.xml";
  const std::string imported = "Ожидов Импортный";
  ASSERT_GT(StoreAndExport(imported, 'M', z8::EncodeDate(1971, 2, 3), file), 0);
  DeletePatientsNamed(imported);
  const QString cardName = QStringLiteral("Ожидов Карточный");

  struct Context {
    z8test::LoopbackProxy& proxy;
    WaitsSeen& seen;
    ModalWatcher& watcher;
    qint64 startedAtMs = -1;
    // The line's text the case expects.
    int line = FormText::DbWaitingForServer;
  };
  struct Case {
    const char* name;
    std::function<void(TMainECGForm8&, Context&)> run;
    // Set up before the program runs (the watcher's answers).
    std::function<void(Context&)> before = {};
  };
  // Holds the network and notes the wait's start.
  auto hold = [](Context& c) {
    c.proxy.Hold();
    c.startedAtMs = c.seen.clock.elapsed();
  };
  // Runs `then` once the archive window waits for the user, and ends it once
  // `then` has run; nothing when the window never comes.
  auto inTheWindow = [](std::function<void(TArchiveECG8Form*)> then) {
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, then] {
      if (!ArchiveECG8Form || !ArchiveECG8Form->isVisible() ||
          QApplication::activeModalWidget() != ArchiveECG8Form)
        return;
      poll->stop();
      poll->deleteLater();
      then(ArchiveECG8Form);
      ArchiveECG8Form->ExitExecute();
    });
    poll->start();
    return QPointer<QTimer>(poll);
  };
  QPointer<TPatDataForm> card;
  bool dataShown = false;
  const std::vector<Case> cases = {
      {"first-archive-on-a-silent-host",
       [&](TMainECGForm8& form, Context& c) {
         QPointer<QTimer> leave = inTheWindow([](TArchiveECG8Form*) {});
         hold(c);
         form.Archive->trigger();
         delete leave.data();
       }},
      {"card-on-a-held-network",
       [&](TMainECGForm8& form, Context& c) {
         form.NewPatient->trigger();
         (void)c;
       },
       [&](Context& c) {
         card.clear();
         dataShown = false;
         c.watcher.dialog = FillTheRoadsCard(card, dataShown, cardName, QStringLiteral("14-03-1961"), [&] { hold(c); });
         // "Отмена": the card stays; it is left then.
         c.watcher.choose = [&card](const QString&) {
           if (card) QMetaObject::invokeMethod(card, "reject", Qt::QueuedConnection);
           return QStringLiteral("Button%1").arg(mrCancel);
         };
       }},
      {"examination-save",
       [&](TMainECGForm8& form, Context& c) {
         auto exam = z8test::SyntheticExamination('S', patientIds_[7], 500, 500);
         exam->patient = Z8DataModule->GetPatient(patientIds_[7]);
         exam->state = StateArchivedPatient;
         hold(c);
         EXPECT_EQ(SaveToArchive(&form, *exam, 0, false), ArchiveSaveResult::Failed);
       }},
      {"import",
       [&](TMainECGForm8& form, Context& c) {
         QPointer<QTimer> leave = inTheWindow([&](TArchiveECG8Form* w) { w->Import->trigger(); });
         (void)c;
         form.Archive->trigger();
         delete leave.data();
       },
       [&](Context& c) {
         c.watcher.dialog = [&file, &c, hold](QDialog* d) {
           if (auto* chooser = qobject_cast<QFileDialog*>(d)) {
             hold(c);
             ChooseFileInDialog(chooser, QString::fromStdString(file.string()));
           }
         };
         c.watcher.choose = [](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
       }},
      {"archive-step-cut-at-the-deadline",
       [&](TMainECGForm8& form, Context& c) {
         QPointer<QTimer> leave = inTheWindow([&](TArchiveECG8Form* w) {
           w->DBGridPts->setFocus();
           QTest::keyClick(w->DBGridPts, Qt::Key_Down);
           hold(c);
           QTest::keyClick(w->DBGridPts, Qt::Key_Down);
         });
         form.Archive->trigger();
         delete leave.data();
       }},
      {"archive-connecting-again",
       [&](TMainECGForm8& form, Context& c) {
         // The server found lost by a first "Архив"; the second connects again.
         hold(c);
         QPointer<QTimer> leave = inTheWindow([](TArchiveECG8Form*) {});
         form.Archive->trigger();
         delete leave.data();
         leave = inTheWindow([](TArchiveECG8Form*) {});
         // The key waits in the window system's queue from before the command.
         c.seen.ForgetKey();
         c.seen.PressKeyNow();
         c.startedAtMs = c.seen.clock.elapsed();
         c.line = FormText::DbConnecting;
         form.Archive->trigger();
         delete leave.data();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
    StartThrough(proxy);
    WaitsSeen seen(std::string("wait-") + k.name);
    ModalWatcher watcher;
    Context c{proxy, seen, watcher};
    std::vector<qint64> boxAtMs;
    std::vector<bool> lineAtBox;
    auto choose = [&](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
    watcher.choose = choose;
    if (k.before) k.before(c);
    auto chosen = watcher.choose;
    watcher.choose = [&, chosen](const QString& text) {
      boxAtMs.push_back(seen.clock.elapsed());
      lineAtBox.push_back(WaitingLines::OneShows());
      Picture(QApplication::activeModalWidget(), std::string("wait-") + k.name + "-box-" +
                                                     std::to_string(boxAtMs.size()) + ".png");
      return chosen(text);
    };
    const int status = Run([&](TMainECGForm8& form) {
      ArchiveGuard::Timing t = Z8DataModule->Guard().timing();
      t.deadline = std::chrono::milliseconds(kDeadlineMs);
      Z8DataModule->Guard().SetTiming(t);
      // Both connections, the module's and the guard's, go through the proxy.
      TurnUntil([&] { return proxy.accepted() >= 2; }, 10000);
      k.run(form, c);
      TurnUntil([&] { return !QApplication::activeModalWidget(); }, 20000);
    });
    proxy.Pass();
    EXPECT_EQ(status, 0);
    ASSERT_GE(c.startedAtMs, 0) << "the wait never began";
    const QString expected = FormStr(c.line).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    const WaitsSeen::Line* line = seen.FirstFrom(c.startedAtMs);
    ASSERT_NE(line, nullptr) << "no line during the wait";
    EXPECT_EQ(line->title.toStdString(), expected.toStdString());
    EXPECT_LE(line->paintedAtMs - c.startedAtMs, kLineWithinMs);
    std::size_t box = 0;
    while (box < boxAtMs.size() && boxAtMs[box] < c.startedAtMs) ++box;
    ASSERT_LT(box, boxAtMs.size()) << "no box said what came of the wait";
    EXPECT_GE(line->goneAtMs, 0) << "the line never went";
    EXPECT_LE(line->goneAtMs, boxAtMs[box]);
    EXPECT_FALSE(lineAtBox[box]) << "the box came beside the waiting line";
    EXPECT_TRUE(seen.keyPressed);
    EXPECT_FALSE(seen.keyInsideWait) << "the key reached the program inside the wait";
    std::cout << "[ figures ] " << k.name << ": the line painted " << line->paintedAtMs - c.startedAtMs
              << " ms into the wait, gone " << line->goneAtMs - c.startedAtMs << " ms into it, the box at "
              << boxAtMs[box] - c.startedAtMs << " ms; the key reached the program at "
              << (seen.keyAtMs < 0 ? -1 : seen.keyAtMs - c.startedAtMs) << " ms\n";
  }
  EXPECT_EQ(PatientsNamed(cardName.toStdString()), 0);
  EXPECT_EQ(PatientsNamed(imported), 0);
}

// A new patient's card confirmed from the main window whose commit left the
// workstation and was then cut, the network holding: the server commits the
// patient, or refuses him, once it has the commit. The card stays with what
// was typed under a sentence that says it is not known yet; "Повтор" (first
// while the network still holds, then once it passes) learns from the server
// which it was, says so, and goes on: the archive holds the patient once. A
// commit trigger of the test's own holds the commit on the server while the
// test cuts the connection.
TEST_F(LostServerTest, ACardWhoseCommitWasCutIsSettledAndStoredOnce) {
  struct Case {
    const char* name;
    bool lands;
  };
  for (const Case c : {Case{"landed", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Карточкин Отрезанный ") + (c.lands ? "Первый" : "Второй");
    CommitGate gate(*settings_, "PATIENT", c.lands);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
    StartThrough(proxy);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    const QString unknown = FormStr(FormText::Road::CardCommitUnknown).arg(server);
    const QString outcome = FormStr(c.lands ? FormText::Road::CardCutStored : FormText::Road::CardCutNotStored);

    ModalWatcher watcher;
    QPointer<TPatDataForm> card;
    bool cardKept = true;
    int unknownTold = 0;
    watcher.choose = [&](const QString& text) {
      Picture(QApplication::activeModalWidget(),
              std::string("card-cut-commit-") + c.name + "-" + std::to_string(watcher.texts.size()) + ".png");
      if (text != unknown) return QString();
      cardKept = cardKept && card && card->isVisible() && card->EditName->text() == QString::fromStdString(name);
      // The first "Повтор" while the network still holds; then it passes once
      // the server has decided on the commit it holds (a connection closed
      // before would cut the commit short on the server).
      if (++unknownTold == 2) {
        TurnUntil([&] { return gate.Done(); }, 60000);
        proxy.Pass();
      }
      return QStringLiteral("Button%1").arg(unknownTold < 12 ? mrRetry : mrCancel);
    };
    bool dataShown = false;
    watcher.dialog = FillTheRoadsCard(card, dataShown, QString::fromStdString(name), QStringLiteral("06-05-1971"));
    bool seen = false;
    const int status = Run([&](TMainECGForm8& form) {
      // Once the commit is with the server, the network holds and the call is cut.
      std::thread cut([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
      QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
      TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 60000);
      cut.join();
      proxy.Pass();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen) << "the commit never reached the server";
    ASSERT_GE(watcher.texts.size(), 3) << watcher.texts.join(" | ").toStdString();
    EXPECT_EQ(watcher.texts[0], unknown) << "told as not known yet, never as not saved";
    EXPECT_EQ(watcher.texts[1], unknown) << "the network still held at the first Повтор";
    EXPECT_EQ(watcher.texts.back(), outcome) << watcher.texts.join(" | ").toStdString();
    for (const QString& text : watcher.texts) EXPECT_TRUE(text == unknown || text == outcome) << text.toStdString();
    EXPECT_TRUE(cardKept) << "the card, with what was typed, stays under the sentence";
    EXPECT_TRUE(dataShown) << "the card settled goes on to the examination data";
    EXPECT_EQ(PatientsNamed(name), 1);
    DeletePatientsNamed(name);
  }
}

// An exchange file imported while the network holds a commit of it: the
// patient's, then, in a second run, the examination's. The import waits at
// that place of the file under a sentence that says it is not known yet
// whether the write is stored; "Повтор" (first while the network still holds,
// then once it passes) learns it from the server and goes on: the archive
// holds the patient and his examination once, as the summary says.
TEST_F(LostServerTest, AnImportWhoseCommitWasCutGoesOnFromThereAndStoresOnce) {
  // The file: a patient with an examination, exported and taken out of the
  // archive again; each case imports him under a name of its own.
  const fs::path file = folder_ / "cut.xml";
  const std::string source = "Импортов Исходный";
  ASSERT_GT(StoreAndExport(source, 'F', z8::EncodeDate(1966, 9, 12), file), 0);
  DeletePatientsNamed(source);
  QFile f(QString::fromStdString(file.string()));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringDecoder decode("windows-1251");
  const QString original = decode(f.readAll());
  f.close();
  ASSERT_TRUE(original.contains(QString::fromStdString(source)));

  struct Case {
    const char* name;
    const char* table;  // whose commit is held
    bool lands;
    bool cancel = false;  // "Отмена" in the question: the run stops there
  };
  for (const Case c : {Case{"patient-landed", "PATIENT", true}, Case{"patient-refused", "PATIENT", false},
                       Case{"examination-landed", "EXAMINATION", true},
                       Case{"patient-landed-cancelled", "PATIENT", true, true},
                       Case{"examination-landed-cancelled", "EXAMINATION", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("Импортов Отрезанный ") + c.name;
    {
      QStringEncoder encode("windows-1251");
      QString text = original;
      text.replace(QString::fromStdString(source), QString::fromStdString(name));
      QFile out(QString::fromStdString(file.string()));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(encode(text));
    }
    CommitGate gate(*settings_, c.table, c.lands);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
    FBSettings throughProxy = *settings_;
    throughProxy.Port = proxy.port();
    TZ8DataModule module(programDir_);
    ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(module, throughProxy), "");

    // The question as the archive window asks it, in the box the user answers.
    struct Ui : z8::exchange::ExchangeUi {
      std::function<bool(const z8::exchange::ExchangeText&)> ask;
      std::vector<int> asked;
      void ShowExportNotWritten(const z8::exchange::ExchangeText&) override {}
      void ShowImportSummary(const z8::exchange::ImportSummary&) override {}
      bool AskRetryServerLost(const z8::exchange::ExchangeText& text, const std::string& detail) override {
        asked.push_back(text.id);
        if (!ask(text)) return false;
        const z8::exchange::TextSource source = [](int id) { return FormStr(id).toStdString(); };
        return AskRetryOrCancel(QString::fromStdString(z8::exchange::Format(text, source)),
                                QString::fromStdString(detail)) == mrRetry;
      }
    } ui;
    ui.ask = [&](const z8::exchange::ExchangeText& text) {
      EXPECT_EQ(text.args, std::vector<std::string>{"127.0.0.1:" + std::to_string(proxy.port())});
      if (c.cancel) return false;
      if (ui.asked.size() == 2) {
        gate.WaitDone();
        proxy.Pass();
      }
      return ui.asked.size() < 12;
    };
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) {
      Picture(QApplication::activeModalWidget(),
              std::string("import-cut-commit-") + c.name + "-" + std::to_string(ui.asked.size()) + ".png");
      return QStringLiteral("Button%1").arg(mrRetry);
    };
    bool seen = false;
    std::thread cut([&] { seen = gate.CutOnceSeen(proxy, module.Z8DataBase); });
    Z8Import importer(&module, &ui);
    importer.Import(file.string());
    cut.join();
    // A connection closed before the server decided would cut the commit short there.
    if (c.cancel) gate.WaitDone();
    proxy.Pass();
    const z8::exchange::ImportSummary& summary = importer.Summary();
    EXPECT_TRUE(seen) << "the commit never reached the server";
    if (c.cancel) {
      // The summary says what became of it is not known, never that it was not stored.
      namespace X = FormText::Exchange;
      const bool card = std::string(c.table) == "PATIENT";
      const std::string said = z8::exchange::SummaryText(summary);
      const auto says = [&](int id, std::vector<std::string> args) {
        return said.find(z8::exchange::Format({id, std::move(args)}, z8::exchange::ProgramTexts())) !=
               std::string::npos;
      };
      EXPECT_EQ(ui.asked, std::vector<int>{X::ImportCommitUnknown});
      EXPECT_TRUE(summary.stopped);
      EXPECT_EQ(summary.firstError.id, X::ImportNotKnownYet) << said;
      EXPECT_EQ(summary.patientsStored, card ? 0 : 1);
      EXPECT_FALSE(says(X::ImportStoppedInCard, {name})) << said;
      EXPECT_FALSE(says(X::ImportStoppedInPatient, {name, "0"})) << said;
      EXPECT_TRUE(card ? says(X::ImportStoppedInCardUnknown, {name}) : says(X::ImportStoppedInPatientUnknown, {name, "0"}))
          << said;
      module.Disconnect();
      EXPECT_EQ(PatientsNamed(name), 1);
      if (!card) {
        FbDatabase db;
        db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
        FbTransaction tr(db, FbTransactionKind::ReadCommitted);
        tr.Start();
        FbStatement q(db, tr,
                      "select count(*) from EXAMINATION E join PATIENT P on P.PATIENT_ID = E.PATIENT_ID "
                      "where P.NAME = :NAME");
        q.SetString("NAME", name);
        q.Open();
        EXPECT_EQ(q.GetInt(0), 1) << "the examination at the cut is stored";
        q.Close();
        tr.Commit();
        db.Detach();
      }
      DeletePatientsNamed(name);
      continue;
    }
    ASSERT_GE(ui.asked.size(), 2u);
    for (int id : ui.asked) EXPECT_EQ(id, FormText::Exchange::ImportCommitUnknown);
    EXPECT_EQ(watcher.texts.size(), static_cast<qsizetype>(ui.asked.size()));
    EXPECT_TRUE(summary.complete) << z8::exchange::SummaryText(summary);
    EXPECT_EQ(summary.patientsStored, 1);
    EXPECT_EQ(summary.examinationsStored, 1);
    EXPECT_EQ(PatientsNamed(name), 1);
    EXPECT_EQ(module.CountPatients(), kPatients + 1);
    std::vector<int> exams;
    module.GetExaminationIds(importer.ImportedIds().empty() ? 0 : importer.ImportedIds().back(), exams);
    EXPECT_EQ(exams.size(), 1u);
    module.Disconnect();
    DeletePatientsNamed(name);
  }
}

// An exchange file whose patient the user takes, in the duplicate question,
// for a patient of the archive, the network holding as that patient is read:
// the question is told as a lost server, and "Повтор", once the network
// passes, goes on with the patient he took, never with a second copy of him.
// The file's examination, which that patient holds already, is not stored
// again. The network holds from the user's answer on, so the read of the
// chosen patient is the call that meets it.
TEST_F(LostServerTest, AnImportedPatientTakenForAnArchivedOneStaysHimAfterTheServerWasLost) {
  const fs::path file = folder_ / "matched.xml";
  const std::string name = "Совпадов Архивный";
  // The suite's archive keeps its count of patients whatever the test finds.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[this, name] { DeletePatientsNamed(name); }};
  const int archivedId = StoreAndExport(name, 'M', z8::EncodeDate(1958, 3, 14), file);
  ASSERT_GT(archivedId, 0);

  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  FBSettings throughProxy = *settings_;
  throughProxy.Port = proxy.port();
  TZ8DataModule module(programDir_);
  RecordsPrecheckDialog precheck;
  module.SetPrecheckDialog(&precheck);
  ASSERT_EQ(module.Connect(throughProxy), "");
  // The guard cuts the held read within seconds, not the program's deadline.
  ArchiveGuard::Timing timing;
  timing.deadline = std::chrono::milliseconds(1500);
  timing.probeAfter = std::chrono::milliseconds(300);
  timing.connectTimeoutSeconds = 2;
  module.Guard().SetTiming(timing);

  ModalWatcher watcher;
  int rowsShown = 0;
  watcher.dialog = [&](QDialog* d) {
    auto* form = dynamic_cast<TPrecheckForm*>(d);
    if (!form) return;
    rowsShown = module.DataSetPrecheck.RecordCount();
    Picture(form, "import-matched-question.png");
    proxy.Hold();
    QMetaObject::invokeMethod(form->BBSelected, "click", Qt::QueuedConnection);
  };
  struct Ui : z8::exchange::ExchangeUi {
    std::function<bool()> retry;
    std::vector<int> asked;
    void ShowExportNotWritten(const z8::exchange::ExchangeText&) override {}
    void ShowImportSummary(const z8::exchange::ImportSummary&) override {}
    bool AskRetryServerLost(const z8::exchange::ExchangeText& text, const std::string&) override {
      asked.push_back(text.id);
      return retry();
    }
  } ui;
  ui.retry = [&] {
    proxy.Pass();
    return ui.asked.size() < 4;
  };
  Z8Import importer(&module, &ui);
  importer.Import(file.string());
  proxy.Pass();
  const z8::exchange::ImportSummary& summary = importer.Summary();
  EXPECT_EQ(rowsShown, 1) << "the archived patient offered in the question";
  EXPECT_EQ(ui.asked, std::vector<int>{FormText::Exchange::ImportServerLost}) << "the read cut, told once";
  EXPECT_TRUE(summary.complete) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.patientsMatched, 1) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.patientsStored, 0) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.examinationsAlreadyThere, 1) << z8::exchange::SummaryText(summary);
  EXPECT_EQ(summary.examinationsStored, 0);
  EXPECT_EQ(importer.ImportedIds(), std::vector<int>{archivedId});
  module.Disconnect();
  EXPECT_EQ(PatientsNamed(name), 1) << "the patient the user took is never stored a second time";
}

// The main window's new patient, stored on his card's first OK, his card
// confirmed again with the name of a patient of the archive: in the duplicate
// question the user takes that patient, and the network holds as the patient
// taken is read. The card is told as a lost server, and "Повтор" asks the
// question again about the archive as it was: nothing of the first answer
// was done. Cancelled then, the road goes on with the patient the card
// stored, who is still in the archive, and the patient taken is as he was.
TEST_F(LostServerTest, ACardWhoseTakenPatientCouldNotBeReadIsAskedAboutAgainWithNothingMerged) {
  const std::string typedName = "Слияев Первый";
  const std::string archivedName = "Слиянцев Второй";
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[this, typedName, archivedName] {
    DeletePatientsNamed(typedName);
    DeletePatientsNamed(archivedName);
  }};
  int archivedId = 0;
  {
    TZ8DataModule writer(programDir_);
    ASSERT_EQ(writer.Connect(*settings_), "");
    Patient p;
    p.name = archivedName;
    p.sex = 'M';
    p.birthDate = z8::EncodeDate(1963, 4, 5);
    writer.AddPatient(p, false);
    archivedId = p.id;
    writer.Disconnect();
  }
  ASSERT_GT(archivedId, 0);
  const auto stored = [this](int id) {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(db, tr, "select count(*) from PATIENT where PATIENT_ID = :PATIENT_ID");
    q.SetInt(Z8res::_arg_PATIENT_ID, id);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    db.Detach();
    return n == 1;
  };
  const QString windowKey = QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ArchiveECG8Form");
  TRegWriter(windowKey).WriteInteger(Z8res::_KeyPatNo, 0);

  ReadGate gate(*settings_, archivedId);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  StartThrough(proxy);
  const QString lost =
      FormStr(FormText::Road::CardServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));

  ModalWatcher watcher;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            "card-taken-patient-read-" + std::to_string(watcher.texts.size()) + ".png");
    if (text == lost) {
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    }
    return QStringLiteral("Button%1").arg(mrYes);  // the move of the examinations confirmed
  };
  int cards = 0, questions = 0, data = 0;
  // Each window is answered once: one comes up again whenever a box over it
  // closes or the program turns its event loop while it waits.
  std::vector<QPointer<QDialog>> answered;
  watcher.dialog = [&](QDialog* d) {
    for (const QPointer<QDialog>& a : answered)
      if (a == d) return;
    answered.emplace_back(d);
    if (auto* card = dynamic_cast<TPatDataForm*>(d)) {
      if (++cards == 1) {
        card->EditName->setText(QString::fromStdString(typedName));
        card->MaskEditBirthDate->setText(QStringLiteral("05-04-1963"));
        card->RBMale->setChecked(true);
      } else {
        card->EditName->setText(QString::fromStdString(archivedName));
      }
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
    } else if (auto* question = dynamic_cast<TPrecheckForm*>(d)) {
      Picture(question, "card-taken-patient-question-" + std::to_string(questions) + ".png");
      QPushButton* answer = ++questions == 1 ? question->BBSelected : question->BBClose;
      QMetaObject::invokeMethod(answer, "click", Qt::QueuedConnection);
    } else if (dynamic_cast<TExamDataForm*>(d)) {
      // Back to the card once; then the road is left.
      const int result = ++data == 1 ? TExamDataForm::kModalBack : TExamDataForm::kModalLeave;
      QMetaObject::invokeMethod(d, "done", Qt::QueuedConnection, Q_ARG(int, result));
    }
  };
  std::atomic<bool> ended{false};
  bool held = false;
  const int status = Run([&](TMainECGForm8& form) {
    ArchiveGuard::Timing t;
    t.deadline = std::chrono::milliseconds(1500);
    t.probeAfter = std::chrono::milliseconds(300);
    t.connectTimeoutSeconds = 2;
    Z8DataModule->Guard().SetTiming(t);
    // Once the read is held on the server, the network holds, and then the server answers it.
    std::thread hold([&] {
      while (!ended && !gate.Seen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (ended) return;
      proxy.Hold();
      held = true;
      gate.LetGo();
    });
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    TurnUntil([&] { return data == 2 && !QApplication::activeModalWidget(); }, 60000);
    ended = true;
    hold.join();
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(held) << "the read of the patient taken never reached the server";
  EXPECT_EQ(questions, 2) << "asked again after Повтор";
  EXPECT_EQ(watcher.texts.count(lost), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(data, 2) << "the road went on after the card";
  const int roadPatient = TRegReader(windowKey).ReadInteger(Z8res::_KeyPatNo, 0);
  EXPECT_NE(roadPatient, archivedId);
  EXPECT_TRUE(stored(roadPatient)) << "the road goes on with a patient the archive holds";
  EXPECT_EQ(PatientsNamed(typedName), 1) << "nothing merged: the answer was asked for again";
  EXPECT_EQ(PatientsNamed(archivedName), 1);
}


// Answers the archive window's card as a user would: the taken patient's name
// and OK first; OK again after the box `again`, once the program no longer
// waits on the server (the user's input waits then, and a click posted
// meanwhile would run inside that wait); Cancel after any other box. The card
// is answered only after a box over it: it comes up again whenever the
// program turns its event loop while it waits, too. The duplicate question
// takes the patient found the first time, and is closed after that; `questions`
// counts its showings.
std::function<void(QDialog*)> AnswerTheArchiveCard(const ModalWatcher& watcher, const std::string& takenName,
                                                   const QString& again, int& questions) {
  struct State {
    qsizetype boxesAtLastAnswer = -1;
    std::vector<QPointer<QDialog>> answered;
  };
  auto state = std::make_shared<State>();
  return [&watcher, &questions, takenName, again, state](QDialog* d) {
    if (auto* card = dynamic_cast<TPatDataForm*>(d)) {
      if (watcher.texts.size() == state->boxesAtLastAnswer) return;
      const bool first = state->boxesAtLastAnswer < 0;
      state->boxesAtLastAnswer = watcher.texts.size();
      if (first) {
        card->EditName->setText(QString::fromStdString(takenName));
        QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
      } else if (watcher.texts.back() == again) {
        auto* free = new QTimer(card);
        free->setInterval(10);
        QObject::connect(free, &QTimer::timeout, card, [card, free] {
          if (WaitingOnServer()) return;
          free->deleteLater();
          QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
        });
        free->start();
      } else {
        QMetaObject::invokeMethod(card->SBCancel, "click", Qt::QueuedConnection);
      }
      return;
    }
    for (const QPointer<QDialog>& a : state->answered)
      if (a == d) return;
    state->answered.emplace_back(d);
    if (auto* question = dynamic_cast<TPrecheckForm*>(d)) {
      QPushButton* answer = ++questions == 1 ? question->BBSelected : question->BBClose;
      QMetaObject::invokeMethod(answer, "click", Qt::QueuedConnection);
    }
  };
}
// The archive window's card of a patient confirmed with the name of another
// patient of the archive, whom the user takes in the duplicate question, the
// network holding as the patient taken is read: the lost server is told and
// the card stays, nothing merged. Confirmed again once the server answers,
// the question is asked again about the archive as it was; cancelled, both
// patients are as they were.
TEST_F(LostServerTest, AnArchiveCardWhoseTakenPatientCouldNotBeReadMergesNothing) {
  const std::string cardName = "Правкин Первый";
  const std::string takenName = "Слиянский Второй";
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[this, cardName, takenName] {
    DeletePatientsNamed(cardName);
    DeletePatientsNamed(takenName);
  }};
  int cardId = 0, takenId = 0;
  {
    TZ8DataModule writer(programDir_);
    ASSERT_EQ(writer.Connect(*settings_), "");
    for (const std::string& name : {cardName, takenName}) {
      Patient p;
      p.name = name;
      p.sex = 'F';
      p.birthDate = z8::EncodeDate(1969, 7, 21);
      writer.AddPatient(p, false);
      (name == cardName ? cardId : takenId) = p.id;
    }
    writer.Disconnect();
  }
  ASSERT_GT(cardId, 0);
  ASSERT_GT(takenId, 0);

  ReadGate gate(*settings_, takenId);
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  StartThrough(proxy);
  const QString lost = LostSentence(proxy.port());

  ModalWatcher watcher;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(),
            "archive-card-taken-patient-read-" + std::to_string(watcher.texts.size()) + ".png");
    if (text == lost) {
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    }
    return QStringLiteral("Button%1").arg(mrYes);  // the move of the examinations confirmed
  };
  int questions = 0;
  watcher.dialog = AnswerTheArchiveCard(watcher, takenName, lost, questions);
  std::atomic<bool> ended{false};
  bool held = false, located = false;
  std::thread hold;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                    FieldValue(static_cast<std::int64_t>(cardId)));
      located = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) == cardId;
      // Once the read is held on the server, the network holds, and then the server answers it.
      hold = std::thread([&] {
        while (!ended && !gate.Seen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ended) return;
        proxy.Hold();
        held = true;
        gate.LetGo();
      });
      if (located) w->EditPatientExecute();
      w->ExitExecute();
    });
    form.Archive->trigger();
    ended = true;
    if (hold.joinable()) hold.join();
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(located);
  EXPECT_TRUE(held) << "the read of the patient taken never reached the server";
  EXPECT_EQ(watcher.texts.count(lost), 1) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(questions, 2) << "asked again when the card was confirmed again: "
                          << watcher.texts.join(" | ").toStdString();
  EXPECT_FALSE(watcher.texts.contains(FormStr(FormText::ArchiveWindow::PatientCardNotStored)))
      << "never told as deleted elsewhere";
  EXPECT_EQ(PatientsNamed(cardName), 1) << "nothing merged";
  EXPECT_EQ(PatientsNamed(takenName), 1);
}

// The archive window's card of a patient confirmed while the network holds:
// the lost server is told, the card stays. The network passes and "Повтор"
// brings the lists back; the card confirmed again is stored at once, on the
// connection made again, with no second sentence.
TEST_F(LostServerTest, AnArchiveCardConfirmedAgainAfterRetryIsStoredAtOnce) {
  const std::string name = "Повторов Карточкин";
  const int patientId = patientIds_[3];
  // The suite's patient has his name back, whatever the test found.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[this, patientId] {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(db, tr, "update PATIENT set NAME = :NAME where PATIENT_ID = :PATIENT_ID");
    q.SetString("NAME", PatientName(3));
    q.SetInt(Z8res::_arg_PATIENT_ID, patientId);
    q.Execute();
    q.Close();
    tr.Commit();
    db.Detach();
  }};
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(120)), "");
  StartThrough(proxy);
  const QString lost = LostSentence(proxy.port());

  ModalWatcher watcher;
  int rowsAfterRetry = -1;
  watcher.choose = [&](const QString& text) {
    Picture(QApplication::activeModalWidget(), "archive-card-retry-" + std::to_string(watcher.texts.size()) + ".png");
    if (text == lost && watcher.texts.size() == 1) {
      proxy.Pass();
      return QStringLiteral("Button%1").arg(mrRetry);
    }
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  qsizetype boxesAtLastAnswer = -1;
  watcher.dialog = [&](QDialog* d) {
    auto* card = dynamic_cast<TPatDataForm*>(d);
    if (!card || watcher.texts.size() == boxesAtLastAnswer) return;
    const bool first = boxesAtLastAnswer < 0;
    boxesAtLastAnswer = watcher.texts.size();
    if (first) {
      card->EditName->setText(QString::fromStdString(name));
      proxy.Hold();
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
      return;
    }
    if (watcher.texts.back() != lost) {
      QMetaObject::invokeMethod(card->SBCancel, "click", Qt::QueuedConnection);
      return;
    }
    // Confirmed again once the program no longer waits on the server.
    auto* free = new QTimer(card);
    free->setInterval(10);
    QObject::connect(free, &QTimer::timeout, card, [&, card, free] {
      if (WaitingOnServer()) return;
      free->deleteLater();
      rowsAfterRetry = ArchiveECG8Form ? ArchiveECG8Form->DBGridPts->model()->rowCount() : -1;
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
    });
    free->start();
  };
  bool located = false;
  std::int64_t current = 0;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w);
      Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                    FieldValue(static_cast<std::int64_t>(patientId)));
      located = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) == patientId;
      if (located) w->EditPatientExecute();
      current = Z8DataModule->DataSetPatients.Active()
                    ? Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) : 0;
      Picture(w, "archive-card-retry-window.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
    proxy.Pass();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(located);
  EXPECT_EQ(watcher.texts, QStringList{lost}) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(rowsAfterRetry, kPatients) << "the lists back after Повтор";
  EXPECT_EQ(current, patientId) << "the list stands on the patient of the card";
  EXPECT_EQ(PatientsNamed(name), 1) << "stored on the card's second OK";
}

// Each kind of command, run first after the server was lost under a command
// and "Повтор" connected again: it runs on the connection made again and
// works. Nothing of the program (a statement, a list, a transaction) is left
// on the connection that was lost.
TEST_F(LostServerTest, TheFirstCommandOfEachKindAfterALostServerAndRetryWorks) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
  FBSettings throughProxy = *settings_;
  throughProxy.Port = proxy.port();
  TZ8DataModule module(programDir_);
  ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(module, throughProxy), "");
  // The guard cuts the held call within seconds, not the program's deadline.
  ArchiveGuard::Timing timing;
  timing.deadline = std::chrono::milliseconds(1500);
  timing.probeAfter = std::chrono::milliseconds(300);
  timing.connectTimeoutSeconds = 2;
  module.Guard().SetTiming(timing);
  const int patientId = patientIds_[5];
  std::vector<int> exams;
  module.GetExaminationIds(patientId, exams);
  ASSERT_EQ(exams.size(), 1u);
  const Patient patient = module.GetPatient(patientId);
  ASSERT_EQ(patient.name, PatientName(5));

  struct Kind {
    const char* name;
    std::function<bool(TZ8DataModule&)> run;  // whether it did what it is for
  };
  const Kind kinds[] = {
      {"the card's check of its patient", [&](TZ8DataModule& m) { return m.PatientStored(patientId); }},
      {"a patient read", [&](TZ8DataModule& m) { return m.GetPatient(patientId).name == patient.name; }},
      {"an examination loaded",
       [&](TZ8DataModule& m) {
         std::unique_ptr<Examination> exam(m.LoadExamination(exams[0], nullptr));
         return exam && exam->id == exams[0];
       }},
      {"the lists read again",
       [&](TZ8DataModule& m) {
         m.ReopenMainDataSets();
         return m.DataSetPatients.Active() && m.DataSetPatients.RecordCount() == kPatients;
       }},
      {"the lists following the archive",
       [&](TZ8DataModule& m) {
         m.FollowArchive();
         return m.DataSetPatients.Active();
       }},
      {"the duplicate question's read", [&](TZ8DataModule& m) { return m.PrecheckPatient(patient, 0) == 0; }},
      {"a count", [&](TZ8DataModule& m) { return m.CountPatients() == kPatients; }},
      {"a patient's card stored",
       [&](TZ8DataModule& m) {
         Patient p = patient;
         m.ModifyPatient(p, false);
         return m.GetPatient(patientId).name == patient.name;
       }},
      {"a doctor added and deleted",
       [&](TZ8DataModule& m) {
         Doctor d(0, "Повторова Врач");
         m.AddDoctor(d);
         const bool added = d.id != 0 && m.GetDoctor(d.id).name == d.name;
         m.DeleteDoctor(d.id);
         return added;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // A command meets the held network: the guard cuts it, and it is told as a lost server.
    proxy.Hold();
    bool lost = false;
    try {
      module.CountPatients();
    } catch (const std::exception& e) {
      lost = module.NoteServerLost(e);
    }
    ASSERT_TRUE(lost);
    proxy.Pass();
    // "Повтор".
    ASSERT_NO_THROW(module.Reconnect());
    ASSERT_FALSE(module.ServerLost());
    bool worked = false;
    try {
      worked = kind.run(module);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the first command after Повтор failed: " << e.what();
    }
    EXPECT_TRUE(worked);
    EXPECT_FALSE(module.ServerLost());
  }
  module.Disconnect();
}

// The archive window's card of a patient with an examination, confirmed with
// the name of another patient of the archive, whom the user takes: the
// merge's commit is cut while the server holds it, and the server stores it,
// or refuses it. Told as not known yet; after "Повтор" the card confirmed
// again learns the server's answer and says it: the merge it made stands (the
// card closes on the patient taken), or nothing was merged and the question
// is asked again. Never told as a patient deleted elsewhere.
TEST_F(LostServerTest, AnArchiveCardWhoseMergeWasCutSaysWhatBecameOfIt) {
  struct Case {
    const char* name;
    bool lands;
  };
  for (const Case c : {Case{"landed", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    const std::string cardName = std::string("Слитов Первый ") + (c.lands ? "А" : "Б");
    const std::string takenName = std::string("Слитов Второй ") + (c.lands ? "А" : "Б");
    struct Cleanup {
      std::function<void()> run;
      ~Cleanup() { run(); }
    } cleanup{[this, cardName, takenName] {
      DeletePatientsNamed(cardName);
      DeletePatientsNamed(takenName);
    }};
    int cardId = 0, takenId = 0;
    {
      TZ8DataModule writer(programDir_);
      ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(writer, *settings_), "");
      for (const std::string& name : {cardName, takenName}) {
        Patient p;
        p.name = name;
        p.sex = 'M';
        p.birthDate = z8::EncodeDate(1957, 2, 3);
        writer.AddPatient(p, false);
        (name == cardName ? cardId : takenId) = p.id;
      }
      // The merge moves this examination: its commit is the one held.
      auto exam = z8test::SyntheticExamination('S', cardId, 500, 500);
      exam->patient = writer.GetPatient(cardId);
      writer.StoreNewExamination(*exam);
      writer.Disconnect();
    }
    ASSERT_GT(cardId, 0);
    ASSERT_GT(takenId, 0);
    const auto examinationsOf = [this](int id) {
      FbDatabase db;
      db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
      FbTransaction tr(db, FbTransactionKind::ReadCommitted);
      tr.Start();
      FbStatement q(db, tr, "select count(*) from EXAMINATION where PATIENT_ID = :PATIENT_ID");
      q.SetInt(Z8res::_arg_PATIENT_ID, id);
      q.Open();
      const int n = q.GetInt(0);
      q.Close();
      tr.Commit();
      db.Detach();
      return n;
    };

    CommitGate gate(*settings_, "EXAMINATION", c.lands);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
    StartThrough(proxy);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    const QString unknown =
        QString::fromStdString(z8::archive::CommitUnknownSentence(false, server.toStdString()));
    const QString outcome =
        FormStr(c.lands ? FormText::ArchiveWindow::CardMergeCutStored : FormText::ArchiveWindow::CardMergeCutNotStored)
            .arg(QString::fromStdString(takenName));

    ModalWatcher watcher;
    watcher.choose = [&](const QString& text) {
      Picture(QApplication::activeModalWidget(),
              std::string("archive-card-merge-cut-") + c.name + "-" + std::to_string(watcher.texts.size()) + ".png");
      if (text == unknown) {
        // "Повтор" once the server has decided on the commit it holds.
        TurnUntil([&] { return gate.Done(); }, 60000);
        proxy.Pass();
        return QStringLiteral("Button%1").arg(mrRetry);
      }
      return QStringLiteral("Button%1").arg(mrYes);  // the move of the examinations confirmed
    };
    int questions = 0;
    watcher.dialog = AnswerTheArchiveCard(watcher, takenName, unknown, questions);
    bool located = false, seen = false;
    std::int64_t current = 0;
    const int status = Run([&](TMainECGForm8& form) {
      std::thread cut;
      WhenTheWindowWaits([&] {
        TArchiveECG8Form* w = ArchiveECG8Form;
        FollowBriskly(w, 20000);
        Z8DataModule->ReopenAndLocate(Z8DataModule->DataSetPatients, Z8res::_arg_PATIENT_ID,
                                      FieldValue(static_cast<std::int64_t>(cardId)));
        located = Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID) == cardId;
        // Once the commit is with the server, the network holds and the call is cut.
        cut = std::thread([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
        if (located) w->EditPatientExecute();
        current = Z8DataModule->DataSetPatients.Active()
                      ? Z8DataModule->DataSetPatients.AsInteger(Z8res::_arg_PATIENT_ID)
                      : 0;
        w->ExitExecute();
      });
      form.Archive->trigger();
      if (cut.joinable()) cut.join();
      proxy.Pass();
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(located);
    EXPECT_TRUE(seen) << "the merge's commit never reached the server";
    // The move of the examinations confirmed, then the cut told, then what became of it.
    const std::string said = watcher.texts.join(" | ").toStdString();
    EXPECT_EQ(watcher.texts.count(unknown), 1) << said;
    EXPECT_EQ(watcher.texts.count(outcome), 1) << said;
    EXPECT_LT(watcher.texts.indexOf(unknown), watcher.texts.indexOf(outcome)) << said;
    EXPECT_FALSE(watcher.texts.contains(FormStr(FormText::ArchiveWindow::PatientCardNotStored)))
        << "never told as deleted elsewhere";
    EXPECT_EQ(PatientsNamed(takenName), 1);
    if (c.lands) {
      EXPECT_EQ(questions, 1);
      EXPECT_EQ(PatientsNamed(cardName), 0) << "merged";
      EXPECT_EQ(examinationsOf(takenId), 1) << "the examination moved to the patient taken";
      EXPECT_EQ(current, takenId) << "the list stands on the patient taken";
    } else {
      EXPECT_EQ(questions, 2) << "asked again once nothing was merged";
      EXPECT_EQ(PatientsNamed(cardName), 1) << "nothing merged";
      EXPECT_EQ(examinationsOf(cardId), 1);
      EXPECT_EQ(examinationsOf(takenId), 0);
    }
  }
}

// The main window's new patient, stored on his card's first OK; back on his
// card, confirmed with the name of a patient of the archive, whom the user
// takes: the merge's commit is cut while the server holds it, and the server
// stores it, or refuses it. Told as not known yet; "Повтор" learns the
// server's answer and says it: the road goes on with the patient taken, or
// nothing was merged and the question is asked again.
TEST_F(LostServerTest, ACardOfTheRoadWhoseMergeWasCutSaysWhatBecameOfIt) {
  struct Case {
    const char* name;
    bool lands;
  };
  for (const Case c : {Case{"landed", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    // Names apart at their first word: only the second card's name is asked about.
    const std::string typedName = std::string("Путевой Первый ") + (c.lands ? "А" : "Б");
    const std::string archivedName = std::string("Дорогин Второй ") + (c.lands ? "А" : "Б");
    struct Cleanup {
      std::function<void()> run;
      ~Cleanup() { run(); }
    } cleanup{[this, typedName, archivedName] {
      DeletePatientsNamed(typedName);
      DeletePatientsNamed(archivedName);
    }};
    int archivedId = 0;
    {
      TZ8DataModule writer(programDir_);
      ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(writer, *settings_), "");
      Patient p;
      p.name = archivedName;
      p.sex = 'M';
      p.birthDate = z8::EncodeDate(1962, 8, 9);
      writer.AddPatient(p, false);
      archivedId = p.id;
      writer.Disconnect();
    }
    ASSERT_GT(archivedId, 0);
    const QString windowKey = QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ArchiveECG8Form");
    TRegWriter(windowKey).WriteInteger(Z8res::_KeyPatNo, 0);

    // The merge deletes the card's patient: its tally row is the gate's.
    CommitGate gate(*settings_, "PATIENT_TALLY", c.lands, false);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
    StartThrough(proxy);
    const QString unknown =
        FormStr(FormText::Road::CardCommitUnknown).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    const QString outcome =
        FormStr(c.lands ? FormText::ArchiveWindow::CardMergeCutStored : FormText::ArchiveWindow::CardMergeCutNotStored)
            .arg(QString::fromStdString(archivedName));

    ModalWatcher watcher;
    watcher.choose = [&](const QString& text) {
      Picture(QApplication::activeModalWidget(),
              std::string("road-card-merge-cut-") + c.name + "-" + std::to_string(watcher.texts.size()) + ".png");
      if (text == unknown) {
        TurnUntil([&] { return gate.Done(); }, 60000);
        proxy.Pass();
        return QStringLiteral("Button%1").arg(mrRetry);
      }
      return QStringLiteral("Button%1").arg(mrYes);
    };
    int cards = 0, questions = 0, data = 0;
    std::vector<QPointer<QDialog>> answered;
    bool seen = false;
    std::thread cut;
    watcher.dialog = [&](QDialog* d) {
      for (const QPointer<QDialog>& a : answered)
        if (a == d) return;
      answered.emplace_back(d);
      if (auto* card = dynamic_cast<TPatDataForm*>(d)) {
        if (++cards == 1) {
          card->EditName->setText(QString::fromStdString(typedName));
          card->MaskEditBirthDate->setText(QStringLiteral("09-08-1962"));
          card->RBMale->setChecked(true);
        } else {
          card->EditName->setText(QString::fromStdString(archivedName));
          gate.Arm();
          // Once the merge's commit is with the server, the network holds and the call is cut.
          cut = std::thread([&] { seen = gate.CutOnceSeen(proxy, Z8DataModule->Z8DataBase); });
        }
        QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
      } else if (auto* question = dynamic_cast<TPrecheckForm*>(d)) {
        QPushButton* answer = ++questions == 1 ? question->BBSelected : question->BBClose;
        QMetaObject::invokeMethod(answer, "click", Qt::QueuedConnection);
      } else if (dynamic_cast<TExamDataForm*>(d)) {
        // Back to the card once; then the road is left.
        const int result = ++data == 1 ? TExamDataForm::kModalBack : TExamDataForm::kModalLeave;
        QMetaObject::invokeMethod(d, "done", Qt::QueuedConnection, Q_ARG(int, result));
      }
    };
    const int status = Run([&](TMainECGForm8& form) {
      QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
      TurnUntil([&] { return data == 2 && !QApplication::activeModalWidget(); }, 90000);
      if (cut.joinable()) cut.join();
      proxy.Pass();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen) << "the merge's commit never reached the server";
    const std::string said = watcher.texts.join(" | ").toStdString();
    EXPECT_EQ(watcher.texts.count(unknown), 1) << said;
    EXPECT_EQ(watcher.texts.count(outcome), 1) << said;
    EXPECT_LT(watcher.texts.indexOf(unknown), watcher.texts.indexOf(outcome)) << said;
    EXPECT_FALSE(watcher.texts.contains(FormStr(FormText::Road::CardCutStored))) << said;
    EXPECT_EQ(data, 2) << "the road went on after the card";
    const int roadPatient = TRegReader(windowKey).ReadInteger(Z8res::_KeyPatNo, 0);
    EXPECT_EQ(PatientsNamed(archivedName), 1);
    if (c.lands) {
      EXPECT_EQ(PatientsNamed(typedName), 0) << "merged";
      EXPECT_EQ(roadPatient, archivedId) << "the road goes on with the patient taken";
    } else {
      EXPECT_EQ(questions, 2) << "asked again once nothing was merged";
      EXPECT_EQ(PatientsNamed(typedName), 1) << "nothing merged";
      EXPECT_NE(roadPatient, archivedId);
    }
  }
}

// A workstation that connected first after an update, its user a writer of
// the practice and not the archive's owner: the new patient's card he
// confirms is refused, in the sentence that names the owner. The card stays
// with what was typed, and "Повтор", once the owner has connected, confirms
// it again: the patient is stored, once, in the same run.
TEST_F(LostServerTest, ACardRefusedWhileTheArchiveWaitsForItsOwnerStaysAndStoresOnceHeUpgraded) {
  const FBSettings admin("127.0.0.1", server_->port(), (folder_ / "previous version.fdb").string(),
                         "SYSDBA", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  {
    // The archive as the previous version of the program left it.
    FbDatabase db;
    db.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql"}) {
      std::ifstream in(programDir_ / patch, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      RunScript(db, SplitScript(text), FbScriptMode::OneTransaction, patch);
    }
    db.Detach();
  }
  // A user of his own for each run of the test: the server keeps its users.
  static int runs = 0;
  const std::string user = "CARD_WRITER_" + std::to_string(++runs);
  z8test::AddArchiveUser(admin, user, "card-pw-6", z8test::ArchiveRole::Writer);
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings(admin.Server, admin.Port, admin.Alias, user, "card-pw-6").Write(ini, CurrentDbSection());
  }
  const QString name = QStringLiteral("Ожидаев Новый Пациент");
  const QString awaited = QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::OwnersUpgradeAwaited, {"SYSDBA"}));
  ModalWatcher watcher;
  QPointer<TPatDataForm> card;
  bool cardKept = false, retryOffered = false, upgraded = false;
  watcher.choose = [&](const QString&) {
    // The first sentence is the connection's own, before any card.
    if (!card) return QString();
    Picture(QApplication::activeModalWidget(), "card-owners-upgrade-awaited.png");
    cardKept = card->isVisible() && card->EditName->text() == name;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      for (QAbstractButton* b : box->buttons())
        if (b->objectName() == QStringLiteral("Button%1").arg(mrRetry)) retryOffered = true;
    // The owner connects once with this version meanwhile.
    TZ8DataModule owner(programDir_);
    upgraded = z8test::ConnectOnceTheServerAnswers(owner, admin).empty() && owner.GetDbVersion().major == 6;
    owner.Disconnect();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  bool dataShown = false;
  watcher.dialog = FillTheRoadsCard(card, dataShown, name, QStringLiteral("05-06-1971"));
  const int status = Run([&](TMainECGForm8& form) {
    QTimer::singleShot(0, &form, [&form] { form.NewPatient->trigger(); });
    TurnUntil([&] { return dataShown && !QApplication::activeModalWidget(); }, 30000);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(watcher.texts, (QStringList{awaited, awaited}));
  EXPECT_TRUE(retryOffered);
  EXPECT_TRUE(cardKept) << "the card, with what was typed, stays under the sentence";
  EXPECT_TRUE(upgraded);
  EXPECT_TRUE(dataShown) << "the card confirmed again goes on to the examination data";
  FbDatabase db;
  db.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
  FbTransaction tr(db, FbTransactionKind::ReadCommitted);
  tr.Start();
  FbStatement q(db, tr, "select count(*) from PATIENT where NAME = :NAME");
  q.SetString("NAME", name.toStdString());
  q.Open();
  EXPECT_EQ(q.GetInt(0), 1);
  q.Close();
  tr.Commit();
  db.Detach();
}

}  // namespace

// Every command that reads or writes the archive, its server lost under it:
// told in one sentence with "Повтор", the engine's words under the details,
// the connection let go, so that the next command connects again.

#include "recording/sigscreen.h"
#include "review/analysecg1.h"
#include "review/analysecg12.h"

namespace {

// A surface of the entry's first `curves` leads, as the recording screen leaves it.
std::unique_ptr<TSigScreen> SurfaceOf(Examination& exam, int entryIndex, int curves) {
  auto s = std::make_unique<TSigScreen>(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
  s->SetPixPerCM(40.0, 40.0);
  for (int i = 0; i < curves; ++i) {
    auto* c = new TCurve;
    c->SourceSignal.samples = exam.Entry(static_cast<std::size_t>(entryIndex))->GetSignal(i)->samples;
    c->Color = s->ECGColor;
    s->Curves.push_back(c);
    s->Labels.push_back(new TLabels(s->LabelsColor));
  }
  s->ArrangeCurves();
  return s;
}

// Runs `sql` on the suite's archive by a connection of its own; with `read`,
// the first column of its first row (`:ID` bound to `id`).
int OnArchive(const FBSettings& settings, const std::string& sql, int id = 0, bool read = true) {
  FbDatabase db;
  db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
  FbTransaction tr(db, read ? FbTransactionKind::ReadCommitted : FbTransactionKind::Concurrency);
  tr.Start();
  int n = 0;
  if (read) {
    FbStatement q(db, tr, sql);
    if (sql.find(":ID") != std::string::npos) q.SetInt("ID", id);
    q.Open();
    n = q.Eof() ? 0 : q.GetInt(0);
    q.Close();
  } else {
    FbExecuteImmediate(tr, sql);
  }
  tr.Commit();
  db.Detach();
  return n;
}

// Returns once the server takes a connection (a minute at most): right after
// its start a server on a loaded machine may take longer than the program's
// greeting bound.
void AwaitServer(const FBSettings& settings) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    try {
      FbDatabase db;
      db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
      db.Detach();
      return;
    } catch (const FbError&) {
      if (std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Holds on the server the first update of SIGNAL that changes its STATUS to
// `status` for a minute at most, so that the server can be stopped under
// exactly that write. Made before the program connects.
class SignalStatusGate {
 public:
  SignalStatusGate(const FBSettings& settings, int status) : settings_(settings) {
    OnArchive(settings_, "create sequence STATUS_GATE_SEEN", 0, false);
    OnArchive(settings_,
              "create trigger HOLD_STATUS for SIGNAL before update as declare since timestamp; begin "
              "  if (new.STATUS = " + std::to_string(status) + " and old.STATUS <> new.STATUS and "
              "      gen_id(STATUS_GATE_SEEN, 1) = 1) then "
              "  begin "
              "    since = cast('NOW' as timestamp); "
              "    while (datediff(millisecond from since to cast('NOW' as timestamp)) < 60000) do since = since; "
              "  end "
              "end",
              0, false);
  }
  ~SignalStatusGate() {
    OnArchive(settings_, "drop trigger HOLD_STATUS", 0, false);
    OnArchive(settings_, "drop sequence STATUS_GATE_SEEN", 0, false);
  }
  SignalStatusGate(const SignalStatusGate&) = delete;
  SignalStatusGate& operator=(const SignalStatusGate&) = delete;

  bool Seen() const { return OnArchive(settings_, "select gen_id(STATUS_GATE_SEEN, 0) from RDB$DATABASE") >= 1; }

 private:
  FBSettings settings_;
};

// A patient of the test's own, stored through the running program's module.
Patient StoredPatient(const std::string& name) {
  Patient p;
  p.name = name;
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1961, 3, 14);
  Z8DataModule->AddPatient(p, false);
  return p;
}

// Short times of the guard, so that a call held on the network is cut within seconds.
void GuardBriskly() {
  ArchiveGuard::Timing t;
  t.tick = std::chrono::milliseconds(200);
  t.deadline = std::chrono::milliseconds(1500);
  t.retry = std::chrono::milliseconds(300);
  t.connectTimeoutSeconds = 2;
  Z8DataModule->Guard().SetTiming(t);
}

// Each command that reads or writes the archive with its server lost under
// it: one box, the program's sentence (the engine's words only under the
// details) with "Повтор" where the command offers it; the connection is let
// go and made again by "Повтор" or the next command, which works. The
// settings open on their archive page after "Отмена", having said that they
// do; a 12-lead save that was stored before the server was lost is told as
// stored, its Save off, the examination stored once.
TEST_F(LostServerTest, EachArchiveCommandTellsALostServerInItsSentenceAndConnectsAgain) {
  const std::string emptyName = "Пустов Новый Пациент";
  const std::string savedName = "Сохранов Двенадцать Отведений";
  const std::string statusName = "Статусов Двенадцать Отведений";
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(600)), "");
  // Set by a case right before it loses the server: boxes from then on are the command's.
  bool armed = false;
  std::atomic<bool> stopping{false};
  ModalWatcher watcher;
  QStringList texts, details;
  std::vector<bool> retryOffered;
  int answer = mrRetry;
  std::string picture;
  watcher.choose = [&](const QString& text) {
    if (!armed) return QString();
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    bool retry = false;
    for (QAbstractButton* b : box ? box->buttons() : QList<QAbstractButton*>())
      retry = retry || b->objectName() == QStringLiteral("Button%1").arg(mrRetry);
    texts << text;
    details << (box ? box->detailedText() : QString());
    retryOffered.push_back(retry);
    Picture(QApplication::activeModalWidget(), picture + "-" + std::to_string(texts.size()) + ".png");
    // The server answers again before the user's answer (once a stop under
    // way on the test's own thread has ended).
    while (stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!server_->Running()) {
      EXPECT_EQ(server_->Resume(), "");
    }
    proxy.Pass();
    AwaitServer(*settings_);
    return retry ? QStringLiteral("Button%1").arg(answer) : QString();
  };
  // The settings as they opened: archive pages on, the page shown.
  struct SetupSeen {
    bool pagesOn;
    int page;
  };
  std::vector<SetupSeen> setups;
  // The settings command, as the main window gives it; the dialog, each time
  // it opens (the same dialog each time), is looked at and closed.
  const auto settingsCommand = [&](TMainECGForm8& form) {
    const std::size_t before = setups.size();
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* setup = dynamic_cast<TSetupDlg*>(QApplication::activeModalWidget());
      if (!setup || setups.size() != before) return;
      const bool on = setup->PageControl->isTabEnabled(TSetupDlg::PageCommon) &&
                      setup->PageControl->isTabEnabled(TSetupDlg::PageDoctors) &&
                      setup->PageControl->isTabEnabled(TSetupDlg::PageGroups);
      setups.push_back({on, setup->PageControl->currentIndex()});
      Picture(setup, picture + "-settings-" + std::to_string(setups.size()) + ".png");
      static_cast<QDialog*>(setup)->reject();
    });
    look.start();
    form.Service->trigger();
    return setups.size() == before + 1 ? setups.back() : SetupSeen{false, -1};
  };

  std::unique_ptr<CommitGate> commitGate;
  std::unique_ptr<SignalStatusGate> statusGate;
  struct Case {
    const char* name;
    std::function<QString()> sentence;  // what the user must read
    bool retry;                         // "Повтор" offered
    int answer;                         // the user's answer to it
    bool throughProxy;                  // the program's connection passes the test's proxy
    std::function<void()> prepare;      // before the program connects
    // Loses the server under the command; whether the command (or the next
    // one) did its work once the server answered again.
    std::function<bool(TMainECGForm8&)> run;
  };
  const auto lost = [&] { return LostSentence(); };
  const Case cases[] = {
      {"Сжать", lost, true, mrRetry, false, {},
       [&](TMainECGForm8&) {
         armed = true;
         server_->Stop();
         SetupDlg->RxSpeedButtonPackAll->click();
         if (!Z8DataModule->Connected()) return false;
         // Pressed again on the connection made again: done, nothing to say.
         const int boxes = static_cast<int>(watcher.texts.size());
         SetupDlg->RxSpeedButtonPackAll->click();
         return watcher.texts.size() == boxes && Z8DataModule->Connected();
       }},
      {"OK of a single-lead analysis, its new patient without examinations", lost, true, mrRetry, false, {},
       [&](TMainECGForm8&) {
         const Patient p = StoredPatient(emptyName);
         auto exam = z8test::SyntheticExamination('S', p.id, 5000, 15000);
         exam->patient = p;
         exam->state = StateRecordedNew;
         auto surface = SurfaceOf(*exam, 1, 1);
         TAnalysECG1Form w(nullptr, exam.get(), 1, surface.get());
         w.show();
         QCoreApplication::processEvents();
         w.SaveToArc->setEnabled(false);
         armed = true;
         server_->Stop();
         w.OKExecute();
         // "Повтор" connected again, and the patient left with the window went then.
         return w.result() == mrOk && Z8DataModule->Connected() && PatientsNamed(emptyName) == 0;
       }},
      {"Настройка, Повтор", [] { return FormStr(FormText::SettingsServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(server_->port())); },
       true, mrRetry, false, {},
       [&](TMainECGForm8& form) {
         armed = true;
         server_->Stop();
         const SetupSeen seen = settingsCommand(form);
         return seen.pagesOn;
       }},
      {"Настройка, Отмена", [] { return FormStr(FormText::SettingsServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(server_->port())); },
       true, mrCancel, false, {},
       [&](TMainECGForm8& form) {
         // The page used last is not the archive's: it opens there all the same.
         TRegWriter(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup))
             .WriteInteger("SetupActivePage", TSetupDlg::PageColors);
         armed = true;
         server_->Stop();
         const SetupSeen first = settingsCommand(form);
         // As the sentence said: the archive page, the archive's pages off.
         EXPECT_FALSE(first.pagesOn);
         EXPECT_EQ(first.page, TSetupDlg::PageDB);
         // The server answers again: the next opening connects, no box.
         const int boxes = static_cast<int>(watcher.texts.size());
         const SetupSeen next = settingsCommand(form);
         return !first.pagesOn && next.pagesOn && watcher.texts.size() == boxes;
       }},
      {"a 12-lead save stored, the server lost at the lists' read after it",
       [&] {
         return FormStr(FormText::SavedServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
       },
       true, mrRetry, true, [&] { commitGate = std::make_unique<CommitGate>(*settings_, "EXAMINATION_ENTRY", true, false); },
       [&](TMainECGForm8&) {
         GuardBriskly();
         const Patient p = StoredPatient(savedName);
         auto exam = z8test::SyntheticExamination('S', p.id);
         exam->patient = p;
         exam->state = StateRecordedNew;
         exam->entries.resize(1);
         auto surface = SurfaceOf(*exam, 0, 12);
         TAnalysECG12Form w(nullptr, exam.get(), surface.get());
         w.show();
         QCoreApplication::processEvents();
         w.SaveToArc->setEnabled(true);
         // Once its commit is with the server, the network passes nothing to the
         // server any more; the commit lands and its answer comes back.
         commitGate->Arm();
         std::atomic<bool> held{false};
         std::thread network([&] {
           const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           while (std::chrono::steady_clock::now() < end) {
             if (OnArchive(*settings_, "select SEEN from CUT_GATE") == 1) {
               proxy.HoldToServer();
               OnArchive(*settings_, "execute block as declare n bigint; begin n = gen_id(CUT_LET_GO, 1); end", 0, false);
               commitGate->WaitDone();
               held = true;
               return;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
           }
         });
         armed = true;
         // Posted, as the user's command comes: an error out of it reaches the program's handler.
         QMetaObject::invokeMethod(w.SaveToArc, "trigger", Qt::QueuedConnection);
         TurnUntil([&] { return held && !texts.isEmpty() && !QApplication::activeModalWidget(); }, 60000);
         QTest::qWait(200);
         network.join();
         proxy.Pass();
         const ExaminationEntry* entry = exam->Entry(0);
         EXPECT_TRUE(held);
         EXPECT_FALSE(w.SaveToArc->isEnabled()) << "Save stays on after a stored save";
         EXPECT_EQ(OnArchive(*settings_,
                             "select count(*) from EXAMINATION_ENTRY EN join EXAMINATION EX on "
                             "EX.EXAMINATION_ID = EN.EXAMINATION_ID where EX.PATIENT_ID = :ID",
                             p.id),
                   1)
             << "stored once";
         // "Повтор" connected again and the lists stand on the saved entry.
         const bool listed = Z8DataModule->Connected() && entry && entry->id != 0 &&
                             Z8DataModule->DataSetExams12.Active() &&
                             Z8DataModule->DataSetExams12.AsInteger(Z8res::_arg_ENTRY_ID) == entry->id;
         return !w.SaveToArc->isEnabled() && listed;
       }},
      {"a 12-lead save again, the server lost at its signals' status",
       [] {
         return QString::fromStdString(z8::archive::SaveFaultSentence(
             z8::archive::ArchiveFault::ServerLost, "127.0.0.1:" + std::to_string(server_->port())));
       },
       false, mrOk, false, [&] { statusGate = std::make_unique<SignalStatusGate>(*settings_, 77); },
       [&](TMainECGForm8&) {
         const Patient p = StoredPatient(statusName);
         auto exam = z8test::SyntheticExamination('S', p.id);
         exam->patient = p;
         exam->state = StateRecordedNew;
         exam->entries.resize(1);
         auto surface = SurfaceOf(*exam, 0, 12);
         TAnalysECG12Form w(nullptr, exam.get(), surface.get());
         w.show();
         QCoreApplication::processEvents();
         w.SaveToArc->setEnabled(true);
         if (!w.SaveToArcExecute()) return false;
         // The recording's signs changed: saved again, its signals' status is written.
         exam->Entry(0)->GetSignal(0)->status = 77;
         w.SaveToArc->setEnabled(true);
         std::atomic<bool> stopped{false};
         std::thread server([&] {
           const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           while (std::chrono::steady_clock::now() < end) {
             if (statusGate->Seen()) {
               stopping = true;
               server_->Stop();
               stopped = true;
               stopping = false;
               return;
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
           }
         });
         armed = true;
         const bool firstAgain = w.SaveToArcExecute();
         server.join();
         EXPECT_TRUE(stopped);
         EXPECT_FALSE(firstAgain);
         EXPECT_TRUE(w.SaveToArc->isEnabled()) << "the change stays to be saved";
         // Saved again once the server answers: stored, once.
         const int boxes = static_cast<int>(watcher.texts.size());
         const bool secondAgain = w.SaveToArcExecute();
         const int entryId = exam->Entry(0)->id;
         const int signals = OnArchive(*settings_, "select count(*) from SIGNAL where EXAMINATION_ENTRY_ID = :ID", entryId);
         const int marked = OnArchive(*settings_,
                                      "select count(*) from SIGNAL where EXAMINATION_ENTRY_ID = :ID and STATUS = 77", entryId);
         EXPECT_EQ(OnArchive(*settings_,
                             "select count(*) from EXAMINATION_ENTRY EN join EXAMINATION EX on "
                             "EX.EXAMINATION_ID = EN.EXAMINATION_ID where EX.PATIENT_ID = :ID",
                             p.id),
                   1);
         return secondAgain && watcher.texts.size() == boxes && signals > 0 && marked == signals;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picture = "lost-command-" + std::to_string(++n);
    armed = false;
    texts.clear();
    details.clear();
    retryOffered.clear();
    answer = c.answer;
    if (c.prepare) c.prepare();
    if (c.throughProxy) StartThrough(proxy);
    bool worked = false;
    QString sentence;
    const int status = Run([&](TMainECGForm8& form) {
      worked = c.run(form);
      sentence = c.sentence();
      if (!server_->Running()) {
        EXPECT_EQ(server_->Resume(), "");
      }
    });
    proxy.Pass();
    commitGate.reset();
    statusGate.reset();
    if (c.throughProxy) {
      TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
      settings_->Write(ini, CurrentDbSection());
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(worked) << "the command after the server answered again";
    EXPECT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
    if (texts.isEmpty()) continue;
    EXPECT_EQ(texts[0].toStdString(), sentence.toStdString());
    EXPECT_EQ(retryOffered[0], c.retry);
    EXPECT_TRUE(details[0].contains(QStringLiteral("connection")) || details[0].contains(QStringLiteral("network")))
        << "the engine's words under the details: " << details[0].toStdString();
    EXPECT_FALSE(texts[0].contains(QStringLiteral("connection"))) << "no engine's words in the sentence";
  }
  for (const std::string& name : {emptyName, savedName, statusName}) DeletePatientsNamed(name);
}

// The settings' return to the stored archive (DataModuleCreate) while the
// network still holds, after a command lost the server: the connection lost
// then stays on the server until "Повтор" connects again and ends it, as
// "Повтор" ends every lost connection; the return forgets none of them.
TEST_F(LostServerTest, AReturnToTheArchiveWhileItsServerIsLostLeavesTheLostConnectionToRetryToEnd) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port(), std::chrono::seconds(240)), "");
  StartThrough(proxy);
  FBSettings throughProxy = *settings_;
  throughProxy.Port = proxy.port();
  TZ8DataModule module(programDir_);
  ASSERT_EQ(z8test::ConnectOnceTheServerAnswers(module, throughProxy), "");
  ArchiveGuard::Timing timing;
  timing.deadline = std::chrono::milliseconds(1500);
  timing.probeAfter = std::chrono::milliseconds(300);
  timing.connectTimeoutSeconds = 2;
  module.Guard().SetTiming(timing);
  const int lostId = static_cast<int>(module.Z8DataBase.Identity().id);
  ASSERT_NE(lostId, 0);
  const auto onServer = [&] {
    return OnArchive(*settings_, "select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID", lostId) > 0;
  };
  proxy.Hold();
  try {
    module.CountPatients();
    ADD_FAILURE() << "the call went through a held network";
  } catch (const std::exception& e) {
    ASSERT_TRUE(module.NoteServerLost(e)) << e.what();
  }
  EXPECT_TRUE(onServer()) << "the server still holds the connection lost";
  EXPECT_NE(module.DataModuleCreate(), "") << "connected through a held network";
  EXPECT_TRUE(module.ServerLost());
  // "Повтор" once the network passes again; the lost connection's host never answers.
  proxy.PassAfterHostsGone();
  ASSERT_NO_THROW(module.Reconnect());
  // The server ends it a moment after it was told to.
  const bool ended = TurnUntil([&] { return !onServer(); }, 20000);
  EXPECT_TRUE(ended) << "the connection lost before the return stays on the server";
  module.Disconnect();
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  settings_->Write(ini, CurrentDbSection());
}

}  // namespace
