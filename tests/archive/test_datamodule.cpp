// The data module's connection part on real archives: defaults, stored
// settings, the upgrade by patch files, the connection test and the start-up
// failure path.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/fbscript.h"
#include "platform/regreader.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"
#include "tests/support/filebytes.h"
#include "tests/support/filemodes.h"

namespace fs = std::filesystem;

namespace {

// The windows, recording what the module asks of them.
class RecordingUi : public DataModuleUi, public ArchiveWindowLink {
 public:
  void ShowMessage(const std::string& text) override { events.push_back("message: " + text); }
  bool WarnOkAbort(const std::string& text, int helpContext, const std::string& detail) override {
    events.push_back("warning " + std::to_string(helpContext) + ": " + text);
    details.push_back(detail);
    return abort;
  }
  void Terminate() override { events.push_back("terminate"); }
  void ShowArchiveSettings() override { events.push_back("settings"); }
  ArchiveWindowLink* ArchiveWindow() override { return archiveWindow ? this : nullptr; }
  void SetSuppressUpdates(bool suppress) override { events.push_back(suppress ? "suppress" : "resume"); }
  void UpdatePatientsState() override { events.push_back("patients"); }
  void UpdateExamsState() override { events.push_back("exams"); }
  void ClearExamSelections() override { events.push_back("clear"); }

  std::vector<std::string> events;
  std::vector<std::string> details;  // of the warnings, in their order
  bool abort = false;
  bool archiveWindow = true;
};

std::string OkText() { return "message: " + Z8res::_OkDBUpdate.Text(); }
std::string ErrText() { return "message: " + Z8res::_ErrDBUpdate.Text(); }

// What a successful connection asks of the archive window: opening the patient
// list moves it to its first row while updates are suppressed, then the window
// is refreshed once.
std::vector<std::string> ConnectedEvents(bool upgraded) {
  std::vector<std::string> events = {"suppress", "clear", "exams", "resume", "patients", "exams"};
  if (upgraded) events.insert(events.begin() + 1, OkText());
  return events;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A patch that leaves a marker table and moves the version from n-1 to n.
std::string MarkerPatch(int n) {
  return "create table M8" + std::to_string(n) + " (X integer)\n;\n" +
         "update DBVERSION set MAJOR = " + std::to_string(n) + " where NAME = 'ZELMORA8' and MAJOR = " +
         std::to_string(n - 1) + " and MINOR = 0\n;\n";
}

class DataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = z8test::TestDir() / "program files";
    fs::create_directories(programDir_ / "DB");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.4.sql", programDir_ / "patch.8.4.sql");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.5.sql", programDir_ / "patch.8.5.sql");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.6.sql", programDir_ / "patch.8.6.sql");
    SetProgramSecretStore(&secrets_);
    module_ = std::make_unique<TZ8DataModule>(programDir_, &ui_);
  }
  void TearDown() override {
    module_.reset();
    SetProgramSecretStore(nullptr);
  }

  fs::path Archive() const { return programDir_ / "DB" / "Zelmora-8.FDB"; }

  // Runs statements on the archive outside the module.
  void Exec(const std::string& script, const fs::path& path) {
    FbDatabase db;
    db.Attach(path.string(), "SYSDBA", "x");
    RunScript(db, SplitScript(script), FbScriptMode::CommitEachDdl, "test");
  }

  DBVersion VersionOf(const fs::path& path) {
    FbDatabase db;
    db.Attach(path.string(), "SYSDBA", "x");
    FbTransaction ro(db, FbTransactionKind::ReadCommitted, true);
    FbStatement q(db, ro, "select * from \"spGetDbVersion\"");
    q.Open();
    if (q.Eof()) return {};
    return {q.GetString("NAME"), q.GetInt("MAJOR"), q.GetInt("MINOR")};
  }

  bool HasTable(const fs::path& path, const std::string& table) {
    FbDatabase db;
    db.Attach(path.string(), "SYSDBA", "x");
    FbTransaction ro(db, FbTransactionKind::ReadCommitted, true);
    FbStatement q(db, ro, "select count(*) N from RDB$RELATIONS where RDB$RELATION_NAME = :NAME");
    q.SetString("NAME", table);
    q.Open();
    return q.GetInt("N") == 1;
  }

  // A number a select reads from the archive outside the module.
  std::int64_t Number(const fs::path& path, const std::string& select) {
    FbDatabase db;
    db.Attach(path.string(), "SYSDBA", "x");
    FbTransaction ro(db, FbTransactionKind::ReadCommitted, true);
    FbStatement q(db, ro, select);
    q.Open();
    return q.Eof() ? -1 : q.GetInt64(0);
  }

  // n patients, stored outside the module.
  void AddPatients(int n) {
    std::string script;
    for (int i = 1; i <= n; ++i)
      script += "insert into PATIENT (PATIENT_ID, NAME, SEX, BIRTHDATE) values (gen_id(GEN_PATIENT_ID, 1), "
                "'Patient " + std::to_string(i) + "', 'M', current_date)\n;\n";
    Exec(script, Archive());
  }

  // The engine will refuse every index of the next table created: pages are
  // recorded for the id it takes, but no table has that id.
  bool RefusesNewIndexes() {
    return Number(Archive(),
                  "select count(*) from RDB$DATABASE D where "
                  "exists (select 1 from RDB$PAGES P where P.RDB$RELATION_ID = D.RDB$RELATION_ID) and "
                  "not exists (select 1 from RDB$RELATIONS R where R.RDB$RELATION_ID = D.RDB$RELATION_ID)") > 0;
  }

  // What a power cut leaves when it comes while a new table is committed: a
  // child process killed in that commit. The child kills itself once the
  // page of the new table's indexes is in the file, but the engine may not
  // have written the record of that page (RDB$PAGES) yet: the kill then
  // leaves a file without the state. The archive is checked after every cut
  // and, lacking the state, put back as it was and cut again, as is one whose
  // commit ended first; bounded, each attempt said.
  void CutShortANewTable() {
    const fs::path before = programDir_ / "before the cut.fdb";
    fs::copy_file(Archive(), before, fs::copy_options::overwrite_existing);
    constexpr int kAttempts = 30;
    std::string attempts;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (attempt > 0) fs::copy_file(before, Archive(), fs::copy_options::overwrite_existing);
      z8test::ChildProcess child = z8test::StartChildProcess({Z8_STORE_CHILD, Archive().string(), "cut-table"});
      std::string out;
      while (const std::optional<std::string> line = z8test::NextLine(child, z8test::kEngineBound)) out += *line + "\n";
      const bool silent = child.silent;
      const int status = z8test::EndChildProcess(child);
      ASSERT_FALSE(silent) << "the engine stopped answering: the child that commits a new table said nothing for "
                           << z8test::kEngineBound.count() << " s; it said: " << out;
      if (out == "cut\n") {
        ASSERT_TRUE(WIFSIGNALED(status));
        z8test::EngineStep step("the check of an archive whose commit of a new table was cut");
        if (RefusesNewIndexes()) {
          if (attempt > 0) std::printf("the state of a commit cut short after %d attempts: %s\n", attempt + 1, attempts.c_str());
          fs::remove(before);
          return;
        }
        attempts += "cut without the state; ";
        continue;
      }
      ASSERT_EQ(out, "finished\n") << "the child failed";
      attempts += "the commit ended first; ";
    }
    FAIL() << "no attempt left the state of a commit cut short: " << attempts;
  }

  // The default archive at version major.minor, with patches 8.1 to 8.3 that
  // only leave marker tables. The tables are those of a new archive, or those
  // that patch.8.`tablesAt`.sql leaves (4, 5 or 6), whatever the version row says.
  void PrepareArchiveAt(const std::string& name, int major, int minor, int tablesAt = 3) {
    z8test::CreateArchive(Archive());
    if (tablesAt >= 4) Exec(z8test::FileBytes(programDir_ / "patch.8.4.sql"), Archive());
    if (tablesAt >= 5) Exec(z8test::FileBytes(programDir_ / "patch.8.5.sql"), Archive());
    if (tablesAt >= 6) Exec(z8test::FileBytes(programDir_ / "patch.8.6.sql"), Archive());
    Exec("update DBVERSION set NAME = '" + name + "', MAJOR = " + std::to_string(major) +
             ", MINOR = " + std::to_string(minor) + "\n;\n",
         Archive());
    for (int n = 1; n <= 3; ++n) WriteFile(programDir_ / ("patch.8." + std::to_string(n) + ".sql"), MarkerPatch(n));
  }

  fs::path programDir_;
  z8test::MemorySecretStore secrets_;
  RecordingUi ui_;
  std::unique_ptr<TZ8DataModule> module_;
};

// ---------------------------------------------------------------- settings

struct NameCase {
  const char* label;
  const char* server;
  int port;
  const char* alias;
  const char* expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }


class ConnectionString : public ::testing::TestWithParam<NameCase> {};

TEST_P(ConnectionString, JoinsServerPortAndAliasWithoutEnclosingQuotes) {
  const NameCase& c = GetParam();
  EXPECT_EQ(FBSettings(c.server, c.port, c.alias, "", "").GetDatabaseName(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionString,
                         ::testing::Values(
                             NameCase{"ServerPortQuotedPath", "srv", 3051, "\"D:\\Arch\\a.fdb\"", "srv/3051:D:\\Arch\\a.fdb"},
                             NameCase{"TwoQuotesStay", "", 3050, "\"\"", "\"\""},
                             NameCase{"LocalPath", "", 3050, "/arch/a b.fdb", "/arch/a b.fdb"},
                             NameCase{"LocalQuotedCyrillic", "", 3050, "\"/arch/Архив.fdb\"", "/arch/Архив.fdb"},
                             NameCase{"OnlyTheFirstQuoteIsTested", "", 3050, "\"/a.fdb", "/a.fd"},
                             NameCase{"ServerWithoutAlias", "10.0.0.5", 3050, "", "10.0.0.5/3050:"},
                             NameCase{"IPv6ServerBracketed", "::1", 3051, "/a.fdb", "[::1]/3051:/a.fdb"},
                             NameCase{"IPv6ServerBracketedOnce", "[fd00::2]", 3050, "a", "[fd00::2]/3050:a"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A server as the user is told it: the port only when not the usual one, an
// IPv6 address bracketed so that its colons stay its own.
TEST(ServerText, NamesHostAndAnUnusualPort) {
  EXPECT_EQ(z8::archive::ServerText("srv", 3050), "srv");
  EXPECT_EQ(z8::archive::ServerText("srv", 3051), "srv:3051");
  EXPECT_EQ(z8::archive::ServerText("::1", 3050), "[::1]");
  EXPECT_EQ(z8::archive::ServerText("::1", 3051), "[::1]:3051");
  EXPECT_EQ(z8::archive::ServerText("[::1]", 3051), "[::1]:3051");
}

// The start-up's words for a failed connection: the heading, an empty line in
// the table's line breaks and the cause without its own heading; a file whose
// settings are right told by its cause alone; no cause, the heading alone
// rather than an empty box or one ending in empty lines.
TEST(NoConnectionText, SetsTheCauseUnderTheHeadingUnlessTheSettingsAreRight) {
  using z8::archive::ArchiveFault;
  const std::string heading = Z8res::_NoArcConnect.Text();
  const std::string prefix = Z8res::_ConnectionError.Text();
  const std::string cause = "Сервер не отвечает.";
  const struct {
    const char* label;
    std::string error;
    bool unfinished;
    ArchiveFault fault;
    std::string text;
  } cases[] = {
      {"cause with its heading", prefix + cause, false, ArchiveFault::Other, heading + "\n\r\n\r" + cause},
      {"cause without a heading", cause, false, ArchiveFault::ServerLost, heading + "\n\r\n\r" + cause},
      {"refused login", prefix + cause, false, ArchiveFault::LoginRefused, heading + "\n\r\n\r" + cause},
      {"creation never finished", prefix + cause, true, ArchiveFault::Other, cause},
      {"archive in use", prefix + cause, false, ArchiveFault::ArchiveInUse, cause},
      {"no error text", "", false, ArchiveFault::Other, heading},
      {"a heading alone", prefix, false, ArchiveFault::Other, heading},
      {"a heading alone, never finished", prefix, true, ArchiveFault::Other, heading},
      {"a heading alone, in use", prefix, false, ArchiveFault::ArchiveInUse, heading},
  };
  for (const auto& c : cases)
    EXPECT_EQ(z8::archive::NoConnectionText(c.error, c.unfinished, c.fault), c.text) << c.label;
}

TEST_F(DataModuleTest, SettingsKeepThePasswordOutOfTheSettingsFile) {
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  ini.WriteString(CurrentDbSection(), "Password", "left-by-an-old-build");
  FBSettings written("server.local", 3051, "/srv/Архив.fdb", "DOCTOR", "s3cret-Пароль");
  EXPECT_TRUE(written.Write(ini, CurrentDbSection()));

  FBSettings read(ini, CurrentDbSection());
  EXPECT_EQ(read, written);
  std::string file = z8test::SettingsFileText();
  EXPECT_NE(file.find("server.local"), std::string::npos) << file;
  EXPECT_EQ(file.find("Password"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;

  // Without a keyring the password is kept nowhere and comes back empty.
  SetProgramSecretStore(nullptr);
  written.Write(ini, CurrentDbSection());
  EXPECT_EQ(FBSettings(ini, CurrentDbSection()).Password, "");
  EXPECT_EQ(z8test::SettingsFileText().find("s3cret"), std::string::npos);
}

TEST_F(DataModuleTest, EmptySettingsConnectToTheDefaultArchiveAndAreStoredFilledIn) {
  z8test::CreateArchive(Archive());
  EXPECT_EQ(module_->Connect(FBSettings()), "");
  ASSERT_TRUE(module_->Connected());
  EXPECT_EQ(ui_.events, ConnectedEvents(true));
  // The connection leaves the reference lists loaded and the browse lists open.
  EXPECT_FALSE(module_->GetCountries().empty());
  EXPECT_EQ(CountryList, &module_->GetCountries());
  EXPECT_TRUE(module_->DataSetPatients.Active());

  FBSettings expected("", 3050, Archive().string(), "SYSDBA", "vuldarpex");
  EXPECT_EQ(module_->CurrentSettings(), expected);
  // The empty password is stored as given: the default never lands in the keyring.
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  FBSettings stored = expected;
  stored.Password.clear();
  EXPECT_EQ(FBSettings(ini, CurrentDbSection()), stored);
  EXPECT_TRUE(secrets_.secrets.empty());
  EXPECT_EQ(ini.ReadInteger(CurrentDbSection(), "Port", 0), 3050);

  // A second connection finds nothing to upgrade.
  module_->Disconnect();
  EXPECT_FALSE(module_->Connected());
  ui_.events.clear();
  EXPECT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, ConnectedEvents(false));
  EXPECT_TRUE(module_->DataSetPatients.Active()) << "the lists are read anew on the new connection";

  module_.reset();
  EXPECT_EQ(CountryList, nullptr) << "no pointer into a module that is gone";
}

TEST_F(DataModuleTest, TheAdministratorPasswordIsKeptInTheKeyring) {
  z8test::CreateArchive(Archive());
  EXPECT_EQ(module_->DefaultPassword(), "vuldarpex");
  // An older build left a changed password in the settings file: it moves.
  {
    TRegWriter writer(QString::fromUtf8(Z8res::_MainKey) + "Setup");
    writer.WriteString(kDefaultPasswordValue, "changed-by-admin");
  }
  EXPECT_EQ(module_->DefaultPassword(), "changed-by-admin");
  EXPECT_EQ(z8test::SettingsFileText().find("changed-by-admin"), std::string::npos);
  EXPECT_EQ(module_->DefaultPassword(), "changed-by-admin");

  EXPECT_TRUE(module_->SetDefaultPassword("changed-again"));
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(module_->CurrentSettings().Password, "changed-again");
  EXPECT_EQ(z8test::SettingsFileText().find("changed"), std::string::npos);
  ASSERT_EQ(secrets_.secrets.size(), 1u) << "the administrator password only, not a copy as the connection's";
  EXPECT_EQ(secrets_.secrets.begin()->second, "changed-again");

  EXPECT_TRUE(module_->SetDefaultPassword(""));
  EXPECT_EQ(module_->DefaultPassword(), "vuldarpex");
  EXPECT_TRUE(secrets_.secrets.empty());
}

// The embedded engine takes any user name; one without rights on the archive
// cannot read its version. That is a refused connection, not a failed upgrade,
// and no password was refused: the user has no rights there.
TEST_F(DataModuleTest, AWrongUserNameIsNoUpgradeError) {
  z8test::CreateArchive(Archive());
  const std::string error = module_->Connect(FBSettings("", 3050, Archive().string(), "NOBODY", "x"));
  EXPECT_FALSE(module_->Connected());
  ASSERT_NE(error, "");
  for (const std::string& e : ui_.events) EXPECT_EQ(e.find("Ошибка обновления архива"), std::string::npos) << e;
  EXPECT_EQ(error.find("Ошибка обновления архива"), std::string::npos) << error;
  EXPECT_EQ(error, Z8res::_ConnectionError.Text() + z8::archive::ArchiveMessage(ArchiveText::AccessRefused));
  const std::string& detail = module_->LastConnectDetail();
  EXPECT_NE(detail.find("no permission"), std::string::npos) << "the engine's words stay, in the details: " << detail;
  EXPECT_EQ(detail.find("\"x\""), std::string::npos) << "no password in the message";
}

// ---------------------------------------------------------------- upgrade

TEST_F(DataModuleTest, ANewArchiveIsBroughtToVersion86) {
  z8test::CreateArchive(Archive());
  // An entry stored before the upgrade.
  Exec("insert into PATIENT (PATIENT_ID, NAME, SEX, BIRTHDATE) values (1, 'Old', 'M', current_date)\n;\n"
       "insert into EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) values (1, 1, 'S')\n;\n"
       "insert into EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) values (100, 1, 1)\n;\n",
       Archive());
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  DBVersion v = module_->GetDbVersion();
  EXPECT_EQ(std::tie(v.name, v.major, v.minor), std::make_tuple(std::string("ZELMORA8"), 6, 0));

  FbStatement params(module_->Z8DataBase, module_->TransactionRO,
                     "select count(*) N from RDB$PROCEDURE_PARAMETERS where RDB$PROCEDURE_NAME = :P and "
                     "RDB$PARAMETER_TYPE = :T");
  auto count = [&](const char* procedure, int type) {
    params.SetString("P", procedure);
    params.SetInt("T", type);
    params.Open();
    return params.GetInt("N");
  };
  EXPECT_EQ(count("spAddExaminationEntry", 0), 35);
  EXPECT_EQ(count("spModifyExaminationEntry", 0), 34);

  FbStatement entries(module_->Z8DataBase, module_->TransactionRO,
                      "select EXAMINATION_ENTRY_ID, VAR_PR, POINCARE from \"spGetExaminationEntries\"(:ID)");
  entries.SetInt("ID", 1);
  entries.Open();
  ASSERT_FALSE(entries.Eof());
  EXPECT_EQ(entries.GetInt("VAR_PR"), 999999999) << "entries stored before have no value";
  EXPECT_EQ(entries.GetDouble("POINCARE"), 1.0e9);

  // The upgraded procedures take the new values in the stated order.
  module_->TransactionRW.Start();
  FbStatement add(module_->Z8DataBase, module_->TransactionRW,
                  "execute procedure \"spAddExaminationEntry\"(:EXAMINATION_ID, :CREATION_DATE, :METHOD, "
                  ":AP_SYST, :AP_DYAST, :HR, :HR7, :HR8, :QT_T, :DQT_T, :DQRS_T, :DQT_TIME_T, :DTPTE_T, :DJT_T, "
                  ":ASR, :DC, :AC, :FQRS, :ALPHAQRS_T, :T_ONSET, :T_SLOPE, :VAR_T_AMP, :VAR_T_DUR, :CONCLUSION, "
                  ":CONCLUSION7, :CONCLUSION8, :P_AMP_2, :IAB, :P_DISP, :P_TFV_V1, :P_ALPHA, :PR_T, :MVP_SCORE, "
                  ":VAR_PR, :POINCARE)");
  for (const char* n : {"METHOD", "AP_SYST", "AP_DYAST", "HR", "HR7", "HR8", "QT_T", "DQT_T", "DQRS_T", "DQT_TIME_T",
                        "DTPTE_T", "DJT_T", "FQRS", "ALPHAQRS_T", "VAR_T_AMP", "VAR_T_DUR", "P_AMP_2", "IAB",
                        "P_DISP", "P_ALPHA", "PR_T", "MVP_SCORE"})
    add.SetInt(n, 1);
  for (const char* n : {"ASR", "DC", "AC", "T_ONSET", "T_SLOPE", "P_TFV_V1"}) add.SetDouble(n, 1);
  for (const char* n : {"CONCLUSION", "CONCLUSION7", "CONCLUSION8"}) add.SetTextBlob(n, "");
  add.SetInt("EXAMINATION_ID", 1);
  add.SetDateTime("CREATION_DATE", 60000);  // after the entry stored first
  add.SetInt("VAR_PR", 42);
  add.SetDouble("POINCARE", 0.25);
  add.Execute();
  std::int64_t id = add.GetInt64("EXAMINATION_ENTRY_ID");
  module_->TransactionRW.Commit();
  entries.Open();
  entries.Next();
  ASSERT_FALSE(entries.Eof());
  EXPECT_EQ(entries.GetInt64("EXAMINATION_ENTRY_ID"), id);
  EXPECT_EQ(entries.GetInt("VAR_PR"), 42);
  EXPECT_EQ(entries.GetDouble("POINCARE"), 0.25);
}

struct UpgradeCase {
  const char* label;
  const char* name;
  int major, minor;
  int tablesAt;  // the archive's tables are those of a new archive (3), of 8.4, 8.5 or 8.6
  bool upgraded;
  DBVersion after;
};
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.label; }


class UpgradeCascade : public DataModuleTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeCascade, RunsThePatchesTheVersionCallsForInOnePass) {
  const UpgradeCase& c = GetParam();
  PrepareArchiveAt(c.name, c.major, c.minor, c.tablesAt);
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, ConnectedEvents(c.upgraded)) << "the success box once, or none";
  DBVersion v = module_->GetDbVersion();
  EXPECT_EQ(std::tie(v.name, v.major, v.minor), std::tie(c.after.name, c.after.major, c.after.minor));
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(HasTable(Archive(), "M8" + std::to_string(n)), c.upgraded && c.major < n) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UpgradeCascade,
    // Where no patch applies, the tables must already be those of the
    // program; an archive whose tables are older cannot be used (below).
    // An archive an earlier build brought to 8.4 takes 8.5 and 8.6, one at
    // 8.5 takes 8.6 alone.
    ::testing::Values(UpgradeCase{"From80", "ZELMORA8", 0, 0, 3, true, {"ZELMORA8", 6, 0}},
                      UpgradeCase{"From82", "ZELMORA8", 2, 0, 3, true, {"ZELMORA8", 6, 0}},
                      UpgradeCase{"At84", "ZELMORA8", 4, 0, 4, true, {"ZELMORA8", 6, 0}},
                      UpgradeCase{"At85", "ZELMORA8", 5, 0, 5, true, {"ZELMORA8", 6, 0}},
                      UpgradeCase{"At86", "ZELMORA8", 6, 0, 6, false, {"ZELMORA8", 6, 0}},
                      UpgradeCase{"MinorVersionStays", "ZELMORA8", 2, 1, 6, false, {"ZELMORA8", 2, 1}},
                      UpgradeCase{"OtherNameStays", "OTHER", 0, 0, 6, false, {"OTHER", 0, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

// No version row: the creation that writes it last was cut short. Such a
// file is no archive to upgrade or use, and the connection says so: made
// not completely, to be made again; so does the start's warning.
TEST_F(DataModuleTest, AnArchiveWithoutVersionRowIsRefusedAsNotCompletelyMade) {
  PrepareArchiveAt("ZELMORA8", 0, 0);
  Exec("delete from DBVERSION\n;\n", Archive());
  std::string error = module_->Connect(FBSettings());
  EXPECT_EQ(error, Z8res::_ConnectionError.Text() + z8::archive::ArchiveMessage(ArchiveText::UnfinishedArchive,
                                                                                {Archive().string()}));
  EXPECT_NE(error.find("создан не до конца"), std::string::npos) << error;
  EXPECT_TRUE(module_->LastConnectFoundUnfinished());
  EXPECT_FALSE(module_->Connected());
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress"})) << "no upgrade box; updates stay suppressed";
  EXPECT_EQ(z8test::SettingsFileText().find("Alias"), std::string::npos) << "nothing is stored";
  EXPECT_EQ(VersionOf(Archive()).name, "");
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(HasTable(Archive(), "M8" + std::to_string(n))) << n;

  // At start its warning says what the file is, first and alone: its
  // settings are right, and the usual heading, that they be checked, would
  // send the user to the wrong place.
  ui_.events.clear();
  ui_.archiveWindow = false;
  EXPECT_NE(module_->DataModuleCreate(), "");
  EXPECT_EQ(ui_.events,
            (std::vector<std::string>{
                "warning 106600: " + z8::archive::ArchiveMessage(ArchiveText::UnfinishedArchive, {Archive().string()}),
                "settings"}));
  ui_.archiveWindow = true;

  // An archive of an older version, its version row there, is upgraded as ever.
  Exec("insert into DBVERSION (NAME, MAJOR, MINOR) values ('ZELMORA8', 0, 0)\n;\n", Archive());
  ui_.events.clear();
  EXPECT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_FALSE(module_->LastConnectFoundUnfinished());
  EXPECT_EQ(ui_.events, ConnectedEvents(true));
  EXPECT_EQ(VersionOf(Archive()).major, 6);
}

TEST_F(DataModuleTest, AFailingPatchKeepsNothingOfItselfFailsTheConnectionAndIsRetriedNextTime) {
  PrepareArchiveAt("ZELMORA8", 0, 0);
  WriteFile(programDir_ / "patch.8.2.sql",
            "create table M82 (X integer)\n;\n"
            "insert into NO_SUCH_TABLE (X) values (1)\n;\n"
            "update DBVERSION set MAJOR = 2 where MAJOR = 1\n;\n");
  std::string error = module_->Connect(FBSettings());
  EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text(), 0), 0u) << error;
  EXPECT_NE(error.find("patch.8.2.sql, statement 2"), std::string::npos) << error;
  EXPECT_FALSE(module_->Connected()) << "not left half-connected";
  // The lists then cannot read what the failed patch was to bring.
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress", ErrText(), "clear", "exams"}))
      << "updates stay suppressed";
  EXPECT_EQ(z8test::SettingsFileText().find("Alias"), std::string::npos) << "nothing is stored";
  DBVersion v = VersionOf(Archive());
  EXPECT_EQ(std::tie(v.major, v.minor), std::make_tuple(1, 0)) << "patch.8.1 stays applied";
  EXPECT_TRUE(HasTable(Archive(), "M81"));
  EXPECT_FALSE(HasTable(Archive(), "M82")) << "no half-applied patch";

  WriteFile(programDir_ / "patch.8.2.sql", MarkerPatch(2));
  ui_.events.clear();
  EXPECT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, ConnectedEvents(true));
  v = module_->GetDbVersion();
  EXPECT_EQ(std::tie(v.major, v.minor), std::make_tuple(6, 0));
  EXPECT_TRUE(HasTable(Archive(), "M82"));
}

struct BadPatchCase {
  const char* label;
  const char* file;
  const char* text;
  const char* reason;
};
void PrintTo(const BadPatchCase& c, std::ostream* os) { *os << c.label; }


class BadPatch : public DataModuleTest, public ::testing::WithParamInterface<BadPatchCase> {};

TEST_P(BadPatch, IsRefusedWithItsReasonAndLeavesTheArchiveAsItWas) {
  const BadPatchCase& c = GetParam();
  PrepareArchiveAt("ZELMORA8", 2, 0);
  if (*c.text)
    WriteFile(programDir_ / c.file, c.text);
  else
    fs::remove(programDir_ / c.file);
  std::string error = module_->Connect(FBSettings());
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_FALSE(module_->Connected());
  DBVersion v = VersionOf(Archive());
  EXPECT_EQ(std::tie(v.major, v.minor), std::make_tuple(2, 0));
  EXPECT_FALSE(HasTable(Archive(), "M83"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPatch,
    ::testing::Values(
        BadPatchCase{"Missing", "patch.8.3.sql", "", "patch.8.3.sql"},
        BadPatchCase{"ForgetsItsVersion", "patch.8.3.sql", "create table M83 (X integer)\n;\n", "instead of"},
        BadPatchCase{"LastStatementNotEnded", "patch.8.3.sql",
                     "create table M83 (X integer)\n;\nupdate DBVERSION set MAJOR = 3 where MAJOR = 2\n",
                     "from line 3 is not ended"},
        BadPatchCase{"CommitsOnItsOwn", "patch.8.3.sql", "create table M83 (X integer)\n;\nCOMMIT\n;\n",
                     "one transaction"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DataModuleTest, AnOlderGenerationArchiveNeedsItsPatchFile) {
  PrepareArchiveAt("ZELMORA7", 0, 0);
  std::string error = module_->Connect(FBSettings());
  EXPECT_NE(error.find("patch.8.0.sql"), std::string::npos) << error;
  EXPECT_FALSE(module_->Connected());
}

TEST_F(DataModuleTest, StatementsAndScriptFilesRunOnTheConnection) {
  z8test::CreateArchive(Archive());
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  module_->ExecuteStatement("insert into DOCTOR (NAME) values ('Committed')");
  EXPECT_THROW(module_->ExecuteStatement("insert into DOCTOR (NAME) values (NULL)"), FbError);
  WriteFile(programDir_ / "extra.sql", "insert into DOCTOR (NAME) values ('From file')\n;\n");
  module_->RunScriptFile(programDir_ / "extra.sql");
  try {
    module_->RunScriptFile(programDir_ / "absent.sql");
    FAIL();
  } catch (const FbError& e) {
    EXPECT_NE(std::string(e.what()).find("absent.sql"), std::string::npos);
  }
  FbStatement q(module_->Z8DataBase, module_->TransactionRO, "select count(*) N from DOCTOR");
  q.Open();
  EXPECT_EQ(q.GetInt("N"), 2);
}

// ---------------------------------------------------------------- an upgrade cut short

// The version the program's upgrade files bring an archive to.
constexpr int kLatestMajor = 6;

// An archive of the previous version whose upgrade fails in a step the
// program can do without (the count of changes: the lists then do not follow
// other workstations by themselves) is used at its version: the failure is
// said, not made a refused connection, and the next connection tries again.
TEST_F(DataModuleTest, AFailedUpgradeTheProgramCanDoWithoutLeavesTheArchiveInUseAtItsVersion) {
  PrepareArchiveAt("ZELMORA8", 4, 0, 4);
  AddPatients(3);
  const std::string patch85 = z8test::FileBytes(programDir_ / "patch.8.5.sql");
  WriteFile(programDir_ / "patch.8.5.sql",
            "create table M85 (X integer)\n;\ninsert into NO_SUCH_TABLE (X) values (1)\n;\n"
            "update DBVERSION set MAJOR = 5 where MAJOR = 4\n;\n");
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress", ErrText(), "clear", "exams", "resume", "patients",
                                                  "exams"}))
      << "the failure said once, nothing about repairing a file that needs none";
  EXPECT_EQ(module_->GetDbVersion().major, 4);
  EXPECT_FALSE(HasTable(Archive(), "M85")) << "nothing of the failed patch";
  EXPECT_NE(z8test::SettingsFileText().find("Alias"), std::string::npos) << "a connection like any other";
  // What the program does on an archive of that version.
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 3);
  EXPECT_FALSE(module_->FollowArchive()) << "the lists do not follow, and do not fail";
  Patient p;
  p.name = "Новый Никита";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1970, 5, 17);
  EXPECT_TRUE(module_->AddPatient(p, false));
  EXPECT_TRUE(module_->PatientStored(p.id));
  module_->ReopenMainDataSets();
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 4);

  module_->Disconnect();
  WriteFile(programDir_ / "patch.8.5.sql", patch85);
  ui_.events.clear();
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, ConnectedEvents(true));
  EXPECT_EQ(module_->GetDbVersion().major, kLatestMajor);
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 4);
}

// A power cut while the upgrade commits its new table leaves a file on which
// the engine refuses the index of any new table; the next connection undoes
// that first and completes the upgrade.
TEST_F(DataModuleTest, AnUpgradeCutShortWhileItCommittedANewTableIsCompletedByTheNextConnection) {
  PrepareArchiveAt("ZELMORA8", 4, 0, 4);
  AddPatients(5);
  CutShortANewTable();
  if (HasFatalFailure()) return;
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, ConnectedEvents(true));
  EXPECT_EQ(module_->GetDbVersion().major, kLatestMajor);
  EXPECT_TRUE(HasTable(Archive(), "ARCHIVE_CHANGES"));
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 5);
  EXPECT_FALSE(RefusesNewIndexes());
  EXPECT_EQ(Number(Archive(), "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME starting with 'RELEASED'"),
            0)
      << "no stand-in left behind";
}

// The same though every read-committed read of the connection passes over
// its rows: the ids the cut left are read in a snapshot, and so is what the
// archive keeps (each patient's entry count, the count of its changes).
TEST_F(DataModuleTest, AnUpgradeCutShortIsCompletedThoughReadCommittedReadsMissEveryRow) {
  PrepareArchiveAt("ZELMORA8", 4, 0, 4);
  AddPatients(5);
  CutShortANewTable();
  if (HasFatalFailure()) return;
  FbMissReadCommittedRowsForTests(1000);
  const std::string connected = module_->Connect(FBSettings());
  FbMissReadCommittedRowsForTests(0);
  ASSERT_EQ(connected, "");
  EXPECT_EQ(module_->GetDbVersion().major, kLatestMajor);
  EXPECT_FALSE(RefusesNewIndexes());
  EXPECT_NE(module_->DataSetPatients.SQL().find("P.ENTRY_COUNT"), std::string::npos) << "the kept count not taken up";
  module_->ReopenMainDataSets();
  EXPECT_TRUE(module_->DataSetPatients.Mark().has_value()) << "the count of changes not taken up";
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 5);
}

// The upgrade drops the stand-ins a clean-up cut short left (an empty table
// of the name it gives them, of its one column), and nothing else of that
// name: an archive's own table named so keeps its rows, as does one that only
// shares the name's start or has other columns.
TEST_F(DataModuleTest, TheCleanUpOfAnUpgradeCutShortDropsOnlyTheStandInsItMade) {
  PrepareArchiveAt("ZELMORA8", 4, 0, 4);
  Exec("create table RELEASED_RELATION_ID_7 (X integer)\n;\n"
       "insert into RELEASED_RELATION_ID_7 (X) values (70)\n;\n"
       "create table RELEASED_RELATION_ID_OF_MINE (X integer)\n;\n"
       "create table RELEASED_RELATION_ID_9 (X integer, Y integer)\n;\n"
       "create table RELEASED_RELATION_ID_11 (X varchar(10))\n;\n"
       "create table RELEASED_RELATION_ID_12 (X integer)\n;\n",
       Archive());
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(module_->GetDbVersion().major, 6);
  EXPECT_EQ(Number(Archive(), "select X from RELEASED_RELATION_ID_7"), 70) << "its row kept";
  for (const char* kept : {"RELEASED_RELATION_ID_7", "RELEASED_RELATION_ID_OF_MINE", "RELEASED_RELATION_ID_9",
                           "RELEASED_RELATION_ID_11"})
    EXPECT_TRUE(HasTable(Archive(), kept)) << kept;
  EXPECT_FALSE(HasTable(Archive(), "RELEASED_RELATION_ID_12")) << "a stand-in left behind";
}

// Where that cannot be undone (here a stand-in of an earlier run that a view
// of the administrator's holds), the engine refuses the upgrade's new table:
// the archive is used at its version, and the user is told once per run what
// repairs the file: the engine's backup and restore, with the commands.
TEST_F(DataModuleTest, AnArchiveRefusingNewIndexesIsUsedAtItsVersionAndItsRepairIsToldOnce) {
  PrepareArchiveAt("ZELMORA8", 4, 0, 4);
  AddPatients(2);
  Exec("create table RELEASED_RELATION_ID_1 (X integer)\n;\n"
       "create view HELD (X) as select X from RELEASED_RELATION_ID_1\n;\n",
       Archive());
  CutShortANewTable();
  if (HasFatalFailure()) return;
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  ASSERT_EQ(ui_.events.size(), 8u) << ::testing::PrintToString(ui_.events);
  EXPECT_EQ(ui_.events[1], ErrText());
  const std::string& repair = ui_.events[2];
  const std::string archive = "\"" + Archive().string() + "\"";
  const std::string stem = archive.substr(0, archive.size() - 5);
  EXPECT_EQ(repair, "message: " +
                        z8::archive::ArchiveMessage(ArchiveText::ArchiveNeedsRebuild) + "\n\n" +
                        z8::archive::ArchiveMessage(ArchiveText::ArchiveRebuildCommands,
                                                    {"gbak -b -user SYSDBA " + archive + " " + stem + ".fbk\"\n\n" +
                                                     "gbak -c -user SYSDBA " + stem + ".fbk\" " + stem +
                                                     "-restored.FDB\""}));
  EXPECT_NE(repair.find("gbak -b -user SYSDBA \"/"), std::string::npos) << repair;
  EXPECT_EQ(repair.find("vuldarpex"), std::string::npos) << "no password in the text";
  EXPECT_EQ(std::vector<std::string>(ui_.events.begin() + 3, ui_.events.end()),
            (std::vector<std::string>{"clear", "exams", "resume", "patients", "exams"}));
  EXPECT_EQ(module_->GetDbVersion().major, 4);
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 2);

  // Told once per run: the next connection of the run says the failure only.
  module_->Disconnect();
  ui_.events.clear();
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress", ErrText(), "clear", "exams", "resume", "patients",
                                                  "exams"}));
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 2);
}

// The kill tests give each child an engine lock folder of its own, as a start
// after a crash has (a child killed while its engine held a lock in the
// shared memory there would leave it held for every other process that maps
// the folder). That is sound only while the engine refuses an archive that
// another engine process holds whatever lock folder each uses: otherwise two
// engines could write one file at once.
TEST_F(DataModuleTest, AnEngineWithALockFolderOfItsOwnIsRefusedAnArchiveThatAnotherProcessHolds) {
  z8test::CreateArchive(Archive());
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  auto connectInChild = [&](std::vector<std::string>& said) {
    z8test::ChildProcess child = z8test::StartChildProcess(
        {Z8_STORE_CHILD, Archive().string(), "0", (z8test::TestDir() / "settings").string(), programDir_.string()});
    while (const std::optional<std::string> line = z8test::NextLine(child, z8test::kEngineBound)) said.push_back(*line);
    EXPECT_FALSE(child.silent) << "the engine stopped answering";
    return z8test::EndChildProcess(child);
  };
  std::vector<std::string> said;
  int status = connectInChild(said);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_EQ(said, std::vector<std::string>()) << "attached to an archive another process holds";

  module_->Disconnect();
  said.clear();
  status = connectInChild(said);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(said, (std::vector<std::string>{"attached", "ready"}));
}

// The first connection after an update, killed at random moments of its work
// on the archive (from its attach to its end): whatever the moment, the next
// connection succeeds with every patient and upgrades the archive; a kill in
// a new table's commit (counted) leaves an archive that refuses new indexes
// until the upgrade releases the abandoned ids. Each connection killed runs
// with an engine lock folder of its own, as the start after a crash does, and
// must reach the archive: one that does not attach within the engine's bound
// fails the test, its kill would have tested nothing. The run ends with a
// first connection that nothing kills, done within that bound.
// Z8_UPGRADE_KILLS sets the number of kills for a longer run by hand; the
// test above cuts that commit for sure.
TEST_F(DataModuleTest, AFirstConnectionKilledAtRandomMomentsKeepsEveryPatientAndTheArchiveInUse) {
  using Clock = std::chrono::steady_clock;
  const char* wanted = std::getenv("Z8_UPGRADE_KILLS");
  const int kills = wanted ? std::atoi(wanted) : 5;
  PrepareArchiveAt("ZELMORA8", 4, 0, 4);
  AddPatients(30);
  const fs::path previous = programDir_ / "previous.fdb";
  fs::copy_file(Archive(), previous);
  const fs::path settings = z8test::TestDir() / "settings";
  // A first connection on the archive as the update left it.
  auto firstConnection = [&] {
    fs::copy_file(previous, Archive(), fs::copy_options::overwrite_existing);
    return z8test::StartChildProcess({Z8_STORE_CHILD, Archive().string(), "0", settings.string(),
                                      programDir_.string()});
  };
  // One that nothing kills: it attaches and upgrades the archive within the
  // bound. Its time from the attach to its end.
  auto wholeConnection = [&](const std::string& which, Clock::duration& work) {
    z8test::ChildProcess child = firstConnection();
    std::vector<std::string> said;
    Clock::time_point attached{};
    while (const std::optional<std::string> line = z8test::NextLine(child, z8test::kEngineBound)) {
      said.push_back(*line);
      if (*line == "attached") attached = Clock::now();
      if (*line == "ready") work = Clock::now() - attached;
    }
    const bool silent = child.silent;
    const int status = z8test::EndChildProcess(child);
    ASSERT_FALSE(silent) << "the engine stopped answering: " << which << " first connection said nothing for "
                         << z8test::kEngineBound.count() << " s after: " << ::testing::PrintToString(said);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << which << ": status " << status;
    ASSERT_EQ(said, (std::vector<std::string>{"attached", "ready"})) << which;
    z8test::EngineStep step("the check of the archive after " + which + " first connection");
    ASSERT_EQ(VersionOf(Archive()).major, kLatestMajor) << which;
    EXPECT_EQ(Number(Archive(), "select count(*) from PATIENT"), 30) << which;
  };
  // How long a first connection's work takes here, unkilled: the kills fall within.
  Clock::duration span{};
  wholeConnection("an unkilled", span);
  if (HasFatalFailure()) return;

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  int cutTables = 0;
  int endedFirst = 0;
  for (int round = 0; round < kills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    z8test::ChildProcess child = firstConnection();
    const std::optional<std::string> first = z8test::NextLine(child, z8test::kEngineBound);
    const bool reached = first == "attached";
    if (reached) std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child.pid, SIGKILL);
    while (const std::optional<std::string> line = z8test::NextLine(child, z8test::kEngineBound))
      endedFirst += *line == "ready" ? 1 : 0;
    const bool silent = child.silent;
    z8test::EndChildProcess(child);
    ASSERT_TRUE(reached) << (silent ? "the engine stopped answering: the first connection did not attach within " +
                                          std::to_string(z8test::kEngineBound.count()) + " s"
                                    : "the first connection ended before it attached: " + first.value_or("nothing said"));

    z8test::EngineStep step("the connection after the kill of round " + std::to_string(round));
    cutTables += RefusesNewIndexes() ? 1 : 0;
    ui_.events.clear();
    ASSERT_EQ(module_->Connect(FBSettings()), "");
    EXPECT_EQ(Number(Archive(), "select count(*) from PATIENT"), 30);
    EXPECT_EQ(module_->DataSetPatients.RecordCount(), 30);
    // Nothing kills this connection: whatever the kill left (an upgrade file
    // committed or not, a new table's commit cut short), it completes the
    // upgrade. An archive left at an earlier version would be one whose
    // refusal of new indexes the connection did not undo.
    EXPECT_EQ(module_->GetDbVersion().major, kLatestMajor);
    EXPECT_EQ(std::find(ui_.events.begin(), ui_.events.end(), ErrText()), ui_.events.end());
    module_->Disconnect();
  }
  // The kills left the engine as it was: a first connection still does its work.
  Clock::duration last{};
  wholeConnection("the last, unkilled,", last);
  std::printf("%d kills in the %lld ms of a first connection's work on the archive (%d after it had ended), %d of "
              "them in a new table's commit: each archive upgraded by the next connection\n",
              kills, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()),
              endedFirst, cutTables);
}

// ---------------------------------------------------------------- failures

TEST_F(DataModuleTest, AMissingArchiveFailsWithTheConnectionErrorAndStoresNothing) {
  FBSettings settings("", 3050, (programDir_ / "nowhere.fdb").string(), "", "");
  std::string error = module_->Connect(settings);
  EXPECT_EQ(error, Z8res::_ConnectionError.Text() + z8::archive::ArchiveMessage(ArchiveText::NoSuchArchive));
  EXPECT_NE(module_->LastConnectDetail().find("nowhere.fdb"), std::string::npos) << module_->LastConnectDetail();
  EXPECT_EQ(module_->LastConnectDetail().find("vuldarpex"), std::string::npos) << "no password in an error text";
  EXPECT_FALSE(module_->Connected());
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress"}));
  EXPECT_EQ(z8test::SettingsFileText().find("Alias"), std::string::npos);
}

TEST_F(DataModuleTest, AServerThatDoesNotAnswerFailsWithTheConnectionError) {
  // Port 1 on the loopback: nothing listens there.
  FBSettings settings("127.0.0.1", 1, (programDir_ / "remote.fdb").string(), "SYSDBA", "not-shown");
  std::string error = module_->Connect(settings);
  // The program's sentence names the server; the engine's words are the details.
  const std::string sentence = z8::archive::ArchiveMessage(ArchiveText::ServerSilent, {"127.0.0.1:1"});
  EXPECT_EQ(error, Z8res::_ConnectionError.Text() + sentence);
  EXPECT_NE(module_->LastConnectDetail().find("127.0.0.1/1:"), std::string::npos) << module_->LastConnectDetail();
  EXPECT_EQ(module_->LastConnectDetail().find("not-shown"), std::string::npos);
  EXPECT_FALSE(module_->Connected());
  EXPECT_FALSE(module_->TestConnection(settings));
  EXPECT_EQ(module_->lastTestError, sentence);
  EXPECT_NE(module_->lastTestDetail.find("127.0.0.1/1:"), std::string::npos) << module_->lastTestDetail;
  EXPECT_EQ(module_->lastTestDetail.find("not-shown"), std::string::npos);
}

TEST_F(DataModuleTest, TheConnectionTestUsesTheDefaultsAndLeavesTheConnectionAlone) {
  EXPECT_FALSE(module_->TestConnection(FBSettings())) << "no default archive yet";
  EXPECT_NE(module_->lastTestDetail.find("Zelmora-8.FDB"), std::string::npos) << module_->lastTestDetail;

  z8test::CreateArchive(Archive());
  EXPECT_TRUE(module_->TestConnection(FBSettings()));
  EXPECT_FALSE(module_->Connected());
  EXPECT_EQ(VersionOf(Archive()).major, 3) << "a test runs no upgrade";

  ASSERT_EQ(module_->Connect(FBSettings()), "");
  EXPECT_FALSE(module_->TestConnection(FBSettings("", 3050, (programDir_ / "other.fdb").string(), "", "")));
  EXPECT_TRUE(module_->Connected());
}

struct StartupCase {
  const char* label;
  bool abort;
  std::vector<std::string> after;
};
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.label; }


class StartupFailure : public DataModuleTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupFailure, WarnsThenOpensTheArchiveSettings) {
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  FBSettings("", 3050, (programDir_ / "gone.fdb").string(), "SYSDBA", "").Write(ini, CurrentDbSection());
  ui_.abort = GetParam().abort;
  EXPECT_NE(module_->DataModuleCreate(), "");
  ASSERT_GE(ui_.events.size(), 2u);
  EXPECT_EQ(ui_.events[0], "suppress");
  // The warning, with the reason on a line of its own and the engine's words
  // in the details (the cases of that reason: TheStartupWarningGivesTheReasonOfEachCause).
  const std::string warning = "warning 106600: " + Z8res::_NoArcConnect.Text() + "\n\r\n\r";
  EXPECT_EQ(ui_.events[1].rfind(warning, 0), 0u) << ui_.events[1];
  ASSERT_EQ(ui_.details.size(), 1u);
  EXPECT_NE(ui_.details[0].find("gone.fdb"), std::string::npos) << ui_.details[0];
  EXPECT_EQ(std::vector<std::string>(ui_.events.begin() + 2, ui_.events.end()), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Buttons, StartupFailure,
                         ::testing::Values(StartupCase{"Ok", false, {"settings"}},
                                           StartupCase{"Abort", true, {"terminate", "settings"}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DataModuleTest, StartupConnectsWithTheStoredSettings) {
  fs::path other = programDir_ / "elsewhere.fdb";
  z8test::CreateArchive(other);
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  FBSettings("", 3050, other.string(), "", "").Write(ini, CurrentDbSection());
  ui_.archiveWindow = false;
  EXPECT_EQ(module_->DataModuleCreate(), "");
  EXPECT_TRUE(module_->Connected());
  EXPECT_EQ(module_->CurrentSettings().Alias, other.string());
  EXPECT_EQ(ui_.events, (std::vector<std::string>{OkText()}));
}

// The start-up warning keeps its text and gives the reason on a line of its
// own, so that the causes a user meets are told apart: the program's sentence
// with the engine's words in the details, or the engine's words where the
// program has no sentence of its own. (A refused login needs a server: the
// server test covers it.)
TEST_F(DataModuleTest, TheStartupWarningGivesTheReasonOfEachCause) {
  struct Case {
    const char* what;
    std::function<FBSettings(DataModuleTest&)> prepare;
    const char* engineSays;
    int sentence;  // 0: none of the program's own
  };
  const fs::path folder = programDir_ / "archives";
  fs::create_directories(folder);
  const std::vector<Case> cases = {
      {"no such file",
       [&](DataModuleTest&) { return FBSettings("", 3050, (folder / "gone.fdb").string(), "", "pw-2"); },
       "No such file", ArchiveText::NoSuchArchive},
      {"a damaged file",
       [&](DataModuleTest&) {
         WriteFile(folder / "damaged.fdb", std::string(64 * 1024, 'Z'));
         return FBSettings("", 3050, (folder / "damaged.fdb").string(), "", "pw-3");
       },
       "not a valid database", 0},
      {"a read-only file",
       [&](DataModuleTest&) {
         z8test::CreateArchive(folder / "readonly.fdb");
         fs::permissions(folder / "readonly.fdb", fs::perms::owner_read | fs::perms::group_read);
         return FBSettings("", 3050, (folder / "readonly.fdb").string(), "", "pw-4");
       },
       "readonly.fdb", ArchiveText::ReadOnlyArchive},
  };
  std::set<std::string> reasons;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The superuser writes to a read-only file all the same: nothing to tell there.
    if (std::string(c.what) == "a read-only file" && ::geteuid() == 0) continue;
    FBSettings settings = c.prepare(*this);
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    settings.Write(ini, CurrentDbSection());
    ui_.events.clear();
    ui_.details.clear();
    ui_.archiveWindow = false;
    EXPECT_NE(module_->DataModuleCreate(), "");
    ASSERT_EQ(ui_.events.size(), 2u);
    ASSERT_EQ(ui_.details.size(), 1u);
    const std::string prefix = "warning 106600: " + Z8res::_NoArcConnect.Text() + "\n\r\n\r";
    ASSERT_EQ(ui_.events[0].rfind(prefix, 0), 0u) << ui_.events[0];
    const std::string reason = ui_.events[0].substr(prefix.size());
    if (c.sentence != 0) {
      EXPECT_EQ(reason, z8::archive::ArchiveMessage(c.sentence));
      EXPECT_NE(ui_.details[0].find(c.engineSays), std::string::npos) << ui_.details[0];
    } else {
      EXPECT_NE(reason.find(c.engineSays), std::string::npos) << reason;
      EXPECT_EQ(ui_.details[0], "");
    }
    EXPECT_EQ(ui_.details[0].find(settings.Password), std::string::npos) << "no password in a message";
    EXPECT_EQ(reason.find(Z8res::_ConnectionError.Text()), std::string::npos) << reason;
    EXPECT_EQ(reason.find(settings.Password), std::string::npos) << "no password in a message";
    EXPECT_TRUE(reasons.insert(reason).second) << "told apart from the others: " << reason;
    EXPECT_EQ(ui_.events[1], "settings");
  }
}

// A server that does not answer at start is no wrong setting: it is told as a
// server lost while running, with the engine's reason, and the settings are
// not opened in its place.
TEST_F(DataModuleTest, AServerThatDoesNotAnswerAtStartIsToldAsALostServerNotAsAWrongSetting) {
  const FBSettings settings("127.0.0.1", 1, (programDir_ / "remote.fdb").string(), "SYSDBA", "pw-1");
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  settings.Write(ini, CurrentDbSection());
  ui_.archiveWindow = false;
  EXPECT_NE(module_->DataModuleCreate(), "");
  EXPECT_FALSE(module_->Connected());
  ASSERT_EQ(ui_.events.size(), 1u);
  EXPECT_EQ(ui_.events[0].rfind("message: ", 0), 0u) << ui_.events[0];
  EXPECT_NE(ui_.events[0].find("Unable to complete network request"), std::string::npos) << ui_.events[0];
  EXPECT_EQ(ui_.events[0].find(settings.Password), std::string::npos) << "no password in a message";
}

}  // namespace

// ---------------------------------------------------------------- read-only archive

// The engine answers a file it can only read with the code of a user without
// rights; the archive says which of the two it is.
TEST_F(DataModuleTest, AnArchiveFileThatCannotBeWrittenIsSaidSoNotTakenForAWrongLogin) {
  z8test::CreateArchive(Archive());
  fs::permissions(Archive(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string error;
  {
    z8test::FileModesObeyed modes;
    error = module_->Connect(FBSettings("", 3050, Archive().string(), "SYSDBA", "x"));
  }
  fs::permissions(Archive(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_FALSE(module_->Connected());
  EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text(), 0), 0u) << error;
  EXPECT_NE(error.find("Файл архива недоступен для записи"), std::string::npos) << error;
  EXPECT_EQ(error.find("неверное имя пользователя или пароль"), std::string::npos) << error;
  EXPECT_NE(module_->LastConnectDetail().find("read-write"), std::string::npos)
      << "the engine's words stay, in the details: " << module_->LastConnectDetail();
}

// Two workstations saving one patient at the same moments: a save that met
// the other's change is refused, and so is the next one when the other changes
// him again meanwhile. The sentence says what happened and promises nothing
// of the next save.
TEST_F(DataModuleTest, ASaveRefusedForAChangeElsewhereIsToldWithoutAPromiseOfTheNextSave) {
  z8test::CreateArchive(Archive());
  ASSERT_EQ(module_->Connect(FBSettings()), "");
  Patient p;
  p.name = "Встречнов Олег Ильич";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1966, 2, 3);
  ASSERT_TRUE(module_->AddPatient(p, false));
  FbDatabase elsewhere;
  elsewhere.Attach(Archive().string(), "SYSDBA", "x");
  const auto changeElsewhere = [&](const std::string& phone) {
    FbTransaction tr(elsewhere, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(elsewhere, tr, "update PATIENT set PHONE1 = :PHONE where PATIENT_ID = :ID");
    q.SetString("PHONE", phone);
    q.SetInt("ID", p.id);
    q.Execute();
    tr.Commit();
  };
  using z8::archive::ArchiveFault;
  for (const char* phone : {"5550101", "5550102"}) {
    SCOPED_TRACE(phone);
    // The save has begun when the other workstation's change lands.
    TZ8DataModule::WriteScope save = module_->BeginWrite();
    changeElsewhere(phone);
    Patient typed = p;
    typed.SetCity("Тверь");
    try {
      module_->ModifyPatient(typed, false);
      ADD_FAILURE() << "the save went through over the change made meanwhile";
    } catch (const FbError& e) {
      EXPECT_EQ(z8::archive::FaultOf(e), ArchiveFault::ConcurrentChange) << e.what();
    }
  }
  const std::string sentence = z8::archive::FaultSentence(ArchiveFault::ConcurrentChange);
  EXPECT_EQ(sentence.find("пройдет"), std::string::npos) << "promises the next save: " << sentence;
  EXPECT_NE(sentence.find("не выполнено"), std::string::npos) << "says that this save was not done: " << sentence;
  elsewhere.Detach();
}
