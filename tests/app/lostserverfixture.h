#pragma once
// What the lost-server tests share: the program's application object, one
// archive for a test program's suite on a server of the test's own with its
// patients, gates that hold a commit or a read on that server until the test
// lets it go, and the waiting lines a run showed. Each test program
// (test_lostserver_*) runs the whole program on that archive while the test
// stops the server or holds the network to it.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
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

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/dbsettingsform.h"
#include "app/modalresult.h"
#include "app/progressform.h"
#include "app/serverwait.h"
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

namespace z8test {

namespace fs = std::filesystem;

constexpr int kPatients = 24;

// The program's own application object: an error out of a command reaches
// its handler, as in the running program.
Z8Application& ProgramApp();

// Runs `look` once the archive window is up, no message is open over it and
// no wait on the server is under way; the poll that waits for it is
// returned, and a caller whose window may never come deletes it to drop `look`.
QPointer<QTimer> WhenTheWindowWaits(std::function<void()> look);

void Picture(QWidget* w, const std::string& name);

// Lets the event loop turn until `done` holds, for `limitMs` at most; whether it held.
bool TurnUntil(const std::function<bool()>& done, int limitMs);

// Has `module`'s guard cut a held call within seconds, not the program's deadline.
void GuardWithinSeconds(TZ8DataModule& module);

// Short times of the guard that the archive window follows through, so that a
// test waits seconds, not minutes; the window follows again with them.
void FollowBriskly(TArchiveECG8Form* w, int deadlineMs = 1500);

// A key typed as the window system hands it over (Qt Test's route for a
// window, through the shortcut map): on the interface thread it is handled at
// once (a wait under way holds it); from another thread it is queued, as what
// the user types while the interface thread is held, and handled when the
// interface thread's event loop next turns (the thread waits for that).
void TypeKey(QWindow* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             const QString& text = QString());
void Type(QWindow* window, QChar c);
// The key as one that waits in the window system's queue while the interface
// thread is busy: handled at the thread's next turn of events, a wait's
// first turn when a wait begins meanwhile.
void TypeKeyAtNextTurn(QWindow* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                       const QString& text = QString());

// Whether a waiting line has come up since the object was made; read from any thread.
class LineShown : public QObject {
 public:
  LineShown() { QCoreApplication::instance()->installEventFilter(this); }
  ~LineShown() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::atomic<int> lines{0};
  // Waits (off the interface thread) until `n` lines came up, for `limitMs` at most; whether they did.
  bool AwaitLines(int n, int limitMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (lines < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<TProgressForm*>(watched)) ++lines;
    return false;
  }
};

// Whether `box` stands over `window`: its child, its middle inside the window.
bool Over(const QWidget* box, const QWidget* window);

bool CommandsOn(TArchiveECG8Form* w);

std::string PatientName(int n);

// Runs `sql` on `db` in a transaction of its own, and commits it.
void RunInTransaction(FbDatabase& db, const std::string& sql);

// How long a gate on the server holds at most, in milliseconds, as text for
// its SQL: the run's own bound (testenv.sh's Z8_TEST_HANG_S), past which the
// run ends anyway; no fixed time that a slow test on a loaded machine outlasts.
inline std::string HoldBoundMs() {
  const char* hang = std::getenv("Z8_TEST_HANG_S");
  const long long s = hang ? std::atoll(hang) : 0;
  return std::to_string((s > 0 ? s : 600) * 1000);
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
    // The hold ends when the test lets it go (the gate's end lets it go,
    // whatever the test did), or at the run's own bound: a test that hangs
    // leaves no commit held for ever, and a slow one keeps its hold.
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
        "           datediff(millisecond from since to cast('NOW' as timestamp)) < " + HoldBoundMs() + ") do armed = 0; "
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
  // Waits until it has, for a minute at most; whether it has.
  [[nodiscard]] bool WaitDone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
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
    RunInTransaction(db, "execute block as declare n bigint; begin n = gen_id(CUT_LET_GO, 1); end");
  }
  void Run(const std::string& sql) { RunInTransaction(admin_, sql); }

  FBSettings settings_;
  std::string table_;
  FbDatabase admin_;
};

// Holds on the server the first read of one patient (spGetPatient for
// `patientId`), or of one examination entry's signals (spGetSignals), until
// the test lets it go (the run's bound at most), so that the test can hold the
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
                  "           datediff(millisecond from since to cast('NOW' as timestamp)) < " + HoldBoundMs() + ") do "
                  "      since = since; "
                  "  end "));
  }
  ~ReadGate() {
    // A read still held (a test that failed before it let go) ends first.
    LetGo();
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
  void Run(const std::string& sql) { RunInTransaction(admin_, sql); }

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
    Z8_REQUIRE_TEST_SERVER(startError_);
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
  // The box of a command that met the lost server over the archive window,
  // which closes it by itself once it has connected again.
  QString WindowLostSentence(int port = 0) const {
    return FormStr(FormText::ServerLostWindowReconnects)
        .arg(QStringLiteral("127.0.0.1:%1").arg(port ? port : server_->port()));
  }
  // The box of "Архив" whose opening met the lost server: the window opens all the same.
  QString OpeningSentence(int port = 0) const {
    return FormStr(FormText::ArchiveOpensServerLost)
        .arg(QStringLiteral("127.0.0.1:%1").arg(port ? port : server_->port()));
  }
  // The start-up's box of a server that does not answer.
  QString StartSentence(int port = 0) const {
    return FormStr(FormText::StartServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(port ? port : server_->port()));
  }
  QString LostLine(int port = 0) const {
    return FormStr(FormText::ArchiveWindow::ServerLostTriedAgain)
        .arg(QStringLiteral("127.0.0.1:%1").arg(port ? port : server_->port()));
  }

  // The program works on the suite's archive through `proxy`, as it starts on it.
  void WorkThrough(const z8test::LoopbackProxy& proxy) { StartThrough(proxy); }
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

  // Rows of `table` (PATIENT, EXAMINATION, ...) of the patient `patientId`,
  // read by a connection of its own.
  int RowsOfPatient(const std::string& table, int patientId) {
    return Count("select count(*) from " + table + " where PATIENT_ID = :PATIENT_ID",
                 [patientId](FbStatement& q) { q.SetInt(Z8res::_arg_PATIENT_ID, patientId); });
  }

  // Patients of that name in the archive, read by a connection of its own; and
  // taken out again, so that the suite's archive stays as it was.
  int PatientsNamed(const std::string& name) {
    return Count("select count(*) from PATIENT where NAME = :NAME",
                 [&name](FbStatement& q) { q.SetString("NAME", name); });
  }
  // What the count `sql` gives, its parameter set by `bind`, read by a connection of its own.
  int Count(const std::string& sql, const std::function<void(FbStatement&)>& bind) {
    FbDatabase db;
    db.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password);
    FbTransaction tr(db, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(db, tr, sql);
    bind(q);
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
  // Deletes the patients of these names as it goes, whatever the test did
  // before: the suite's archive stays as it was.
  struct PatientsDeletedAtTheEnd {
    LostServerTest* test;
    std::vector<std::string> names;
    ~PatientsDeletedAtTheEnd() {
      for (const std::string& name : names) test->DeletePatientsNamed(name);
    }
  };
  PatientsDeletedAtTheEnd DeletedAtTheEnd(std::vector<std::string> names) { return {this, std::move(names)}; }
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

}  // namespace z8test
