// The data module's connection part on real archives: defaults, stored
// settings, the upgrade by patch files, the connection test and the start-up
// failure path.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "archive/z8datamodule.h"
#include "platform/fbscript.h"
#include "platform/regreader.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"
#include "tests/support/filemodes.h"

namespace fs = std::filesystem;

namespace {

// The windows, recording what the module asks of them.
class RecordingUi : public DataModuleUi, public ArchiveWindowLink {
 public:
  void ShowMessage(const std::string& text) override { events.push_back("message: " + text); }
  bool WarnOkAbort(const std::string& text, int helpContext) override {
    events.push_back("warning " + std::to_string(helpContext) + ": " + text);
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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

  // The default archive at version major.minor, with patches 8.1 to 8.3 that
  // only leave marker tables. The tables are those of a new archive, or those
  // that patch.8.`tablesAt`.sql leaves (4, 5 or 6), whatever the version row says.
  void PrepareArchiveAt(const std::string& name, int major, int minor, int tablesAt = 3) {
    z8test::CreateArchive(Archive());
    if (tablesAt >= 4) Exec(ReadFile(programDir_ / "patch.8.4.sql"), Archive());
    if (tablesAt >= 5) Exec(ReadFile(programDir_ / "patch.8.5.sql"), Archive());
    if (tablesAt >= 6) Exec(ReadFile(programDir_ / "patch.8.6.sql"), Archive());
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
                             NameCase{"ServerWithoutAlias", "10.0.0.5", 3050, "", "10.0.0.5/3050:"}),
                         [](const auto& info) { return std::string(info.param.label); });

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
  EXPECT_NE(error.find("Архив отказал в доступе: у этого пользователя нет прав на работу с архивом\n"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("неверное имя пользователя или пароль"), std::string::npos) << error;
  EXPECT_NE(error.find("no permission"), std::string::npos) << "the engine's words stay: " << error;
  EXPECT_EQ(error.find("\"x\""), std::string::npos) << "no password in the message";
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

TEST_F(DataModuleTest, AnArchiveWithoutVersionRowRunsNoPatchAndCannotBeUsed) {
  PrepareArchiveAt("ZELMORA8", 0, 0);
  Exec("delete from DBVERSION\n;\n", Archive());
  std::string error = module_->Connect(FBSettings());
  // Its tables stay those of an older version, which the browse lists cannot read.
  EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text(), 0), 0u) << error;
  EXPECT_NE(error.find("VAR_PR"), std::string::npos) << error;
  EXPECT_FALSE(module_->Connected());
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress", "clear", "exams"}))
      << "no upgrade box; updates stay suppressed";
  EXPECT_EQ(z8test::SettingsFileText().find("Alias"), std::string::npos) << "nothing is stored";
  EXPECT_EQ(VersionOf(Archive()).name, "");
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(HasTable(Archive(), "M8" + std::to_string(n))) << n;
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
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress", ErrText()})) << "updates stay suppressed";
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

// ---------------------------------------------------------------- failures

TEST_F(DataModuleTest, AMissingArchiveFailsWithTheConnectionErrorAndStoresNothing) {
  FBSettings settings("", 3050, (programDir_ / "nowhere.fdb").string(), "", "");
  std::string error = module_->Connect(settings);
  EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text(), 0), 0u) << error;
  EXPECT_NE(error.find("nowhere.fdb"), std::string::npos) << error;
  EXPECT_EQ(error.find("vuldarpex"), std::string::npos) << "no password in an error text";
  EXPECT_FALSE(module_->Connected());
  EXPECT_EQ(ui_.events, (std::vector<std::string>{"suppress"}));
  EXPECT_EQ(z8test::SettingsFileText().find("Alias"), std::string::npos);
}

TEST_F(DataModuleTest, AServerThatDoesNotAnswerFailsWithTheConnectionError) {
  // Port 1 on the loopback: nothing listens there.
  FBSettings settings("127.0.0.1", 1, (programDir_ / "remote.fdb").string(), "SYSDBA", "not-shown");
  std::string error = module_->Connect(settings);
  EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text(), 0), 0u) << error;
  EXPECT_NE(error.find("127.0.0.1/1:"), std::string::npos) << error;
  EXPECT_EQ(error.find("not-shown"), std::string::npos) << error;
  EXPECT_FALSE(module_->Connected());
  EXPECT_FALSE(module_->TestConnection(settings));
  EXPECT_EQ(module_->lastTestError.find("not-shown"), std::string::npos);
}

TEST_F(DataModuleTest, TheConnectionTestUsesTheDefaultsAndLeavesTheConnectionAlone) {
  EXPECT_FALSE(module_->TestConnection(FBSettings())) << "no default archive yet";
  EXPECT_NE(module_->lastTestError.find("Zelmora-8.FDB"), std::string::npos) << module_->lastTestError;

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
  // The warning, with the engine's reason on a line of its own (the cases of
  // that reason: TheStartupWarningGivesTheReasonOfEachCause).
  const std::string warning = "warning 106600: " + Z8res::_NoArcConnect.Text() + "\n\r\n\r";
  EXPECT_EQ(ui_.events[1].rfind(warning, 0), 0u) << ui_.events[1];
  EXPECT_NE(ui_.events[1].find("gone.fdb"), std::string::npos) << ui_.events[1];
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

// The start-up warning keeps its text and gives the engine's reason on a line
// of its own, so that the causes a user meets are told apart. (A refused login
// needs a server: the server test covers it.)
TEST_F(DataModuleTest, TheStartupWarningGivesTheReasonOfEachCause) {
  struct Case {
    const char* what;
    std::function<FBSettings(DataModuleTest&)> prepare;
    const char* reasonHas;
  };
  const fs::path folder = programDir_ / "archives";
  fs::create_directories(folder);
  const std::vector<Case> cases = {
      {"nothing listens on the server's port",
       [&](DataModuleTest&) { return FBSettings("127.0.0.1", 1, (folder / "remote.fdb").string(), "SYSDBA", "pw-1"); },
       "Unable to complete network request"},
      {"no such file",
       [&](DataModuleTest&) { return FBSettings("", 3050, (folder / "gone.fdb").string(), "", "pw-2"); },
       "No such file"},
      {"a damaged file",
       [&](DataModuleTest&) {
         WriteFile(folder / "damaged.fdb", std::string(64 * 1024, 'Z'));
         return FBSettings("", 3050, (folder / "damaged.fdb").string(), "", "pw-3");
       },
       "not a valid database"},
      {"a read-only file",
       [&](DataModuleTest&) {
         z8test::CreateArchive(folder / "readonly.fdb");
         fs::permissions(folder / "readonly.fdb", fs::perms::owner_read | fs::perms::group_read);
         return FBSettings("", 3050, (folder / "readonly.fdb").string(), "", "pw-4");
       },
       "readonly.fdb"},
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
    ui_.archiveWindow = false;
    EXPECT_NE(module_->DataModuleCreate(), "");
    ASSERT_EQ(ui_.events.size(), 2u);
    const std::string prefix = "warning 106600: " + Z8res::_NoArcConnect.Text() + "\n\r\n\r";
    ASSERT_EQ(ui_.events[0].rfind(prefix, 0), 0u) << ui_.events[0];
    const std::string reason = ui_.events[0].substr(prefix.size());
    EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << reason;
    EXPECT_EQ(reason.find(Z8res::_ConnectionError.Text()), std::string::npos) << reason;
    EXPECT_EQ(reason.find(settings.Password), std::string::npos) << "no password in a message";
    EXPECT_TRUE(reasons.insert(reason).second) << "told apart from the others: " << reason;
    EXPECT_EQ(ui_.events[1], "settings");
  }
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
  EXPECT_NE(error.find("read-write"), std::string::npos) << "the engine's words stay: " << error;
}
