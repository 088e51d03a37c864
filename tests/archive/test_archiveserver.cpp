// An archive reached through a Firebird server: the test starts a server of
// its own on a free loopback port, with its own configuration, lock folder
// and security database (and in it the administrator with a password made
// up for this run), creates an archive through it, connects the data module
// and reads the archive back, then stops the server. Users the administrator
// granted less than all are told what they may not do, not that their
// password is wrong.

#include <gtest/gtest.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/errortexts.h"
#include "archive/archivechanges.h"
#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/rowread.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/fbscript.h"
#include "platform/regreader.h"
#include "resources/z8res.h"
#include "review/archivesaving.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/archive/archivetestenv.h"
#include "tests/support/filebytes.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

using z8test::FreePort;
using z8test::LoopbackServer;

class ArchiveServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new LoopbackServer;
    startError_ = server_->Start(z8test::ProcessDir() / "server");
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    Z8_REQUIRE_TEST_SERVER(startError_);
    programDir_ = z8test::TestDir() / "program";
    fs::create_directories(programDir_);
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.4.sql", programDir_ / "patch.8.4.sql");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.5.sql", programDir_ / "patch.8.5.sql");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.6.sql", programDir_ / "patch.8.6.sql");
    SetProgramSecretStore(&secrets_);
  }
  void TearDown() override { SetProgramSecretStore(nullptr); }

  FBSettings Remote(const std::string& file, const std::string& password) const {
    return FBSettings("127.0.0.1", server_->port(), (z8test::TestDir() / file).string(), "SYSDBA", password);
  }

  // One statement of the administrator's in the server's users' database; the
  // names in it are the test's own, and user management takes no parameters.
  static void InUsersDatabase(const std::string& sql) {
    FbDatabase users;
    users.Attach("127.0.0.1/" + std::to_string(server_->port()) + ":" + (server_->root() / "security.fdb").string(),
                 "SYSDBA", server_->password());
    FbTransaction tr(users, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, sql);
    tr.Commit();
    users.Detach();
  }

  static LoopbackServer* server_;
  static std::string startError_;
  fs::path programDir_;
  z8test::MemorySecretStore secrets_;
};

LoopbackServer* ArchiveServerTest::server_ = nullptr;
std::string ArchiveServerTest::startError_;

TEST_F(ArchiveServerTest, CreatesAnArchiveThroughTheServerAndReadsItBack) {
  FBSettings settings = Remote("remote archive.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(settings), "");
  EXPECT_TRUE(fs::exists(z8test::TestDir() / "remote archive.fdb"));

  TZ8DataModule module(programDir_);
  ASSERT_EQ(module.Connect(settings), "");
  EXPECT_EQ(module.CurrentSettings().GetDatabaseName(),
            "127.0.0.1/" + std::to_string(server_->port()) + ":" + (z8test::TestDir() / "remote archive.fdb").string());
  DBVersion v = module.GetDbVersion();
  EXPECT_EQ(std::tie(v.name, v.major, v.minor), std::make_tuple(std::string("ZELMORA8"), 6, 0));

  std::vector<std::string> countries;
  FbStatement q(module.Z8DataBase, module.TransactionRO, "select * from \"spGetCountries\"");
  for (q.Open(); !q.Eof(); q.Next()) countries.push_back(q.GetString("NAME"));
  EXPECT_EQ(countries, (std::vector<std::string>{"Беларусь", "Россия", "Украина"}));

  module.TransactionRW.Start();
  FbStatement add(module.Z8DataBase, module.TransactionRW, "select * from \"spAddDoctor1\"(:NAME)");
  add.SetString("NAME", "Доктор О'Нил");
  add.Open();
  std::int64_t id = add.GetInt64("DOCTOR_ID");
  add.Close();
  module.TransactionRW.Commit();
  FbStatement get(module.Z8DataBase, module.TransactionRO, "select * from \"spGetDoctor\"(:DOCTOR_ID)");
  get.SetInt("DOCTOR_ID", id);
  get.Open();
  EXPECT_EQ(get.GetString("NAME"), "Доктор О'Нил");
  get.Close();
  module.Disconnect();
}

TEST_F(ArchiveServerTest, AWrongPasswordOrAClosedPortFailsWithoutShowingThePassword) {
  FBSettings good = Remote("checked.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(good), "");
  TZ8DataModule module(programDir_);
  EXPECT_TRUE(module.TestConnection(good));

  FBSettings wrong = Remote("checked.fdb", "Wrong-Password-7");
  EXPECT_FALSE(module.TestConnection(wrong));
  EXPECT_FALSE(module.lastTestError.empty());
  std::string error = module.Connect(wrong);
  EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text(), 0), 0u) << error;
  EXPECT_FALSE(module.Connected());
  for (const std::string& text : {module.lastTestError, error}) {
    EXPECT_EQ(text.find("Wrong-Password-7"), std::string::npos) << text;
    EXPECT_EQ(text.find(server_->password()), std::string::npos) << text;
  }

  // At start-up the warning says the refused login on a line of its own, the
  // engine's words in its details, and never the password.
  struct WarningUi : DataModuleUi {
    void ShowMessage(const std::string&) override {}
    bool WarnOkAbort(const std::string& text, int, const std::string& detail) override {
      warnings.push_back(text);
      details.push_back(detail);
      return false;
    }
    void Terminate() override {}
    void ShowArchiveSettings() override {}
    ArchiveWindowLink* ArchiveWindow() override { return nullptr; }
    std::vector<std::string> warnings;
    std::vector<std::string> details;
  } warningUi;
  TZ8DataModule starting(programDir_, &warningUi);
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  wrong.Write(ini, CurrentDbSection());
  EXPECT_NE(starting.DataModuleCreate(), "");
  ASSERT_EQ(warningUi.warnings.size(), 1u);
  const std::string& warning = warningUi.warnings[0];
  EXPECT_EQ(warning, Z8res::_NoArcConnect.Text() + "\n\r\n\r" +
                         z8::archive::ArchiveMessage(ArchiveText::LoginRefused));
  ASSERT_EQ(warningUi.details.size(), 1u);
  EXPECT_NE(warningUi.details[0].find("password"), std::string::npos) << warningUi.details[0];
  EXPECT_EQ(warningUi.details[0].find("Wrong-Password-7"), std::string::npos) << warningUi.details[0];

  FBSettings closed("127.0.0.1", FreePort(), good.Alias, "SYSDBA", server_->password());
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(module.TestConnection(closed));
  EXPECT_FALSE(module.lastTestError.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_NE(module.Connect(closed), "");
  EXPECT_FALSE(module.Connected());
}

// The administrator grants one user reading the tables only, another reading
// the archive as the program does (tables and the procedures that read). A
// refused login, a user who cannot even read and a save of a user who may only
// read are three causes, each said as it is, the engine's words kept beside.
TEST_F(ArchiveServerTest, AUserWithoutARightIsToldSoNotThatHisPasswordIsWrong) {
  using z8::archive::ArchiveMessage;
  const FBSettings admin = Remote("rights.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  TZ8DataModule module(programDir_);
  ASSERT_EQ(module.Connect(admin), "");  // brings the archive to the program's version
  Patient p;
  p.name = "Читателев Иван Петрович";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1958, 3, 14);
  module.AddPatient(p, false);
  module.Disconnect();
  z8test::AddReadingUser(admin, "TABLES_ONLY", "tables-pw-1", false);
  z8test::AddReadingUser(admin, "READER", "reader-pw-2", true);
  auto as = [&](const char* user, const char* password) {
    return FBSettings(admin.Server, admin.Port, admin.Alias, user, password);
  };

  const std::string login = ArchiveMessage(ArchiveText::LoginRefused);
  const struct {
    const char* what;
    FBSettings settings;
    std::string sentence;
    const char* engineSays;
  } connections[] = {
      {"a wrong password", as("SYSDBA", "Wrong-Password-9"), login, "password"},
      {"a user granted the tables only", as("TABLES_ONLY", "tables-pw-1"),
       ArchiveMessage(ArchiveText::AccessRefused), "no permission for EXECUTE"},
  };
  for (const auto& c : connections) {
    SCOPED_TRACE(c.what);
    const std::string error = module.Connect(c.settings);
    EXPECT_FALSE(module.Connected());
    EXPECT_EQ(error, Z8res::_ConnectionError.Text() + c.sentence);
    EXPECT_NE(module.LastConnectDetail().find(c.engineSays), std::string::npos) << module.LastConnectDetail();
    // The settings' test only logs in: it is refused the login, and says it as the start-up does.
    EXPECT_EQ(module.TestConnection(c.settings), c.sentence != login);
    if (c.sentence == login) {
      EXPECT_EQ(error, Z8res::_ConnectionError.Text() + module.lastTestError);
    }
    if (c.sentence != login) {
      EXPECT_EQ(error.find(login), std::string::npos) << error;
    }
  }

  // The reading user connects, reads, and is refused his save.
  ASSERT_EQ(module.Connect(as("READER", "reader-pw-2")), "");
  TestApp();
  auto exam = z8test::SyntheticExamination('S', p.id);
  exam->patient = p;
  exam->state = StateRecordedNew;
  Z8DataModule = &module;
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    QApplication::activeModalWidget()->grab().save(
        QString::fromStdString((z8test::TestOutputFolder() / "archive-change-refused.png").string()));
    return QString();
  };
  EXPECT_EQ(SaveToArchive(nullptr, *exam, 0, false), ArchiveSaveResult::Failed);
  Z8DataModule = nullptr;
  const std::string refused = ArchiveMessage(ArchiveText::WriteRefused);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(), refused);
  EXPECT_TRUE(watcher.details[0].contains(QStringLiteral("no permission for INSERT access to TABLE EXAMINATION")))
      << watcher.details[0].toStdString();
  EXPECT_EQ(exam->id, 0);

  // The program's error handler words the same refusal alike.
  try {
    StoreExaminationEntry(module, *exam, 0, false);
    ADD_FAILURE() << "the save went through";
  } catch (const std::exception& e) {
    const ErrorTexts texts = ErrorTextsOf(e);
    EXPECT_EQ(texts.text.toStdString(), refused);
    EXPECT_TRUE(texts.detail.contains(QStringLiteral("no permission"))) << texts.detail.toStdString();
  }
  module.Disconnect();
}

// A user who may run every procedure that reads but one: connected, he reads
// the archive until a read needs that one. The refusal is told as a refused
// read, not as a change he may not make; his refused save stays a refused change.
TEST_F(ArchiveServerTest, ARefusedReadIsToldApartFromARefusedChange) {
  using z8::archive::ArchiveMessage;
  const FBSettings admin = Remote("reads.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  TZ8DataModule module(programDir_);
  ASSERT_EQ(module.Connect(admin), "");
  Patient p;
  p.name = "Читателев Пётр Ильич";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1961, 5, 2);
  module.AddPatient(p, false);
  module.Disconnect();
  z8test::AddReadingUser(admin, "NO_GROUP_READ", "groups-pw-4", true, "spGetGroupsForPatient");

  ASSERT_EQ(module.Connect(FBSettings(admin.Server, admin.Port, admin.Alias, "NO_GROUP_READ", "groups-pw-4")), "");
  const auto saidOf = [&](const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      return ErrorTextsOf(e);
    }
    return ErrorTexts{QStringLiteral("nothing refused"), {}};
  };
  const ErrorTexts read = saidOf([&] { module.GetGroupsForPatient(p.id); });
  EXPECT_EQ(read.text.toStdString(), ArchiveMessage(ArchiveText::ReadRefused));
  EXPECT_TRUE(read.detail.contains(QStringLiteral("spGetGroupsForPatient"))) << read.detail.toStdString();
  const ErrorTexts write = saidOf([&] {
    MedicalGroup g(0, "Кардиология");
    module.AddGroup(g);
  });
  EXPECT_EQ(write.text.toStdString(), ArchiveMessage(ArchiveText::WriteRefused));
  EXPECT_NE(ArchiveMessage(ArchiveText::ReadRefused), ArchiveMessage(ArchiveText::WriteRefused));
  module.Disconnect();
}

// Users the administrator granted the archive's own objects as the README
// says, and nothing the program added to them, on an archive the program
// upgraded: a writer stores, changes and deletes a patient and an
// examination; a reader lists them and follows each change. The count of
// changes stays short whoever saves: the reader's check folds it.
TEST_F(ArchiveServerTest, UsersGrantedTheArchivesOwnObjectsWorkAndFollowEachOther) {
  const FBSettings admin = Remote("own rights.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  {
    TZ8DataModule owner(programDir_);
    ASSERT_EQ(owner.Connect(admin), "");  // every upgrade file runs
    owner.Disconnect();
  }
  z8test::AddArchiveUser(admin, "OWN_WRITER", "writer-pw-5", z8test::ArchiveRole::Writer);
  z8test::AddArchiveUser(admin, "OWN_READER", "reader-pw-6", z8test::ArchiveRole::Reader);
  const auto as = [&](const char* user, const char* password) {
    return FBSettings(admin.Server, admin.Port, admin.Alias, user, password);
  };
  TZ8DataModule writer(programDir_);
  TZ8DataModule reader(programDir_);
  ASSERT_EQ(writer.Connect(as("OWN_WRITER", "writer-pw-5")), "");
  ASSERT_EQ(reader.Connect(as("OWN_READER", "reader-pw-6")), "");
  BrowseDataSet& list = reader.DataSetPatients;
  EXPECT_EQ(list.RecordCount(), 0);
  const auto text = [](const std::string& t) { return FieldValue(t); };
  const auto number = [](std::int64_t n) { return FieldValue(n); };

  Patient p;
  p.name = "Писарев Антон Ильич";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1966, 9, 21);
  ASSERT_TRUE(writer.AddPatient(p, false));
  ASSERT_GT(p.id, 0);
  EXPECT_TRUE(reader.FollowArchive());
  ASSERT_EQ(list.RecordCount(), 1);
  EXPECT_EQ(list.Value("NAME"), text(p.name));

  p.SetCity("Тверь");
  writer.ModifyPatient(p, false);
  EXPECT_TRUE(reader.FollowArchive());
  EXPECT_EQ(list.Value("CITY"), text("Тверь"));

  auto exam = z8test::SyntheticExamination('S', p.id, 2000, 3000);
  exam->patient = p;
  writer.StoreNewExamination(*exam);
  ASSERT_GT(exam->id, 0);
  EXPECT_TRUE(reader.FollowArchive());
  EXPECT_EQ(list.Value("RECORDS_AMOUNT"), number(2));
  // The reader's snapshots are read-write transactions that write nothing:
  // his grants start them.
  EXPECT_EQ(reader.CountPatients(), 1);
  EXPECT_EQ(reader.CountEntries(), 2);
  {
    std::unique_ptr<Examination> loaded(reader.LoadExamination(exam->id, nullptr));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 2u);
  }
  EXPECT_EQ(reader.PrecheckPatient(p, 0), 0);

  exam->SetDiagnose("Гипертония");
  writer.ModifyExamination(*exam);
  EXPECT_TRUE(reader.FollowArchive());
  {
    FbStatement q(reader.Z8DataBase, reader.TransactionRO, "select DIAGNOSE from \"spGetExamination\"(:ID)");
    q.SetInt("ID", exam->id);
    q.Open();
    EXPECT_EQ(q.GetString("DIAGNOSE"), "Гипертония");
    q.Close();
  }

  writer.DeleteExamination(exam->id);
  EXPECT_TRUE(reader.FollowArchive());
  EXPECT_EQ(list.Value("RECORDS_AMOUNT"), number(0));
  writer.DeletePatient(p.id);
  EXPECT_TRUE(reader.FollowArchive());
  EXPECT_EQ(list.RecordCount(), 0);
  EXPECT_FALSE(reader.FollowArchive()) << "nothing changed since";

  // Many saves by the writer; the reader, who may not write the count, folds
  // it at his next check, the total kept.
  Patient q;
  q.name = "Сохранов Илья";
  q.sex = 'M';
  q.birthDate = z8::EncodeDate(1970, 1, 2);
  ASSERT_TRUE(writer.AddPatient(q, false));
  for (int i = 0; i <= kUnfoldedArchiveChanges; ++i) {
    q.SetCity("Город " + std::to_string(i));
    writer.ModifyPatient(q, false);
  }
  const std::optional<ArchiveChangeCount> before = ReadArchiveChanges(reader.Z8DataBase);
  ASSERT_TRUE(before);
  EXPECT_GT(before->unfolded, kUnfoldedArchiveChanges);
  EXPECT_TRUE(reader.FollowArchive());
  EXPECT_EQ(list.Value("CITY"), text("Город " + std::to_string(kUnfoldedArchiveChanges)));
  const std::optional<ArchiveChangeCount> after = ReadArchiveChanges(reader.Z8DataBase);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total, before->total);
  EXPECT_EQ(after->unfolded, 0);
  FbStatement tally(reader.Z8DataBase, reader.TransactionRO,
                    "select COUNT(*), SUM(AMOUNT) from PATIENT_TALLY");
  tally.Open();
  EXPECT_EQ(tally.GetInt(0), 1) << "the tally folded into its seed too";
  EXPECT_EQ(tally.GetInt(1), 1);
  tally.Close();
  EXPECT_EQ(reader.DataSetPatients.RecordCount(), 1);
  writer.Disconnect();
  reader.Disconnect();
}

// The README's section on an archive on a server.
std::string ReadmeServerSection() {
  std::ifstream in(fs::path(Z8_SOURCE_DIR) / "README.md", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t from = text.find("### An archive on a server");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find("\n## ", from) - from);
}

// A numbered step of that section: its prose, and its code lines (indented as
// a block under the step) trimmed, as typed.
struct ReadmeStep {
  std::string prose;
  std::vector<std::string> code;
};

ReadmeStep StepOf(const std::string& section, int step) {
  ReadmeStep found;
  std::istringstream lines(section);
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (!in) {
      in = line.rfind(std::to_string(step) + ". ", 0) == 0;
      if (!in) continue;
    } else if (!line.empty() && line[0] != ' ') {
      break;  // the next step, or the prose after the steps
    }
    if (line.rfind("       ", 0) == 0) {
      found.code.push_back(line.substr(line.find_first_not_of(' ')));
    } else {
      found.prose += line + "\n";
    }
  }
  return found;
}

// Every match of `pattern`'s first group in `text`, line by line.
std::vector<std::string> Captures(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    for (std::sregex_iterator m(line.begin(), line.end(), re), end; m != end; ++m) found.push_back((*m)[1]);
  return found;
}

// Runs isql-fb in `folder` with `input` on its standard input, as an
// administrator types at its prompt; what it printed, and whether it ended well.
std::pair<bool, std::string> RunIsql(const fs::path& folder, const std::vector<std::string>& input) {
  const fs::path log = folder / "isql.log";
  const std::string command = "cd '" + folder.string() + "' && isql-fb -q > '" + log.string() + "' 2>&1";
  // An isql-fb that ends early (or is missing) must fail the test, not end it by SIGPIPE.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  FILE* isql = ::popen(command.c_str(), "w");
  int status = -1;
  if (isql) {
    for (const std::string& line : input) std::fprintf(isql, "%s\n", line.c_str());
    status = ::pclose(isql);
  }
  std::signal(SIGPIPE, previous);
  const std::string printed = z8test::FileBytes(log);
  const bool failed = printed.find("SQLSTATE") != std::string::npos || printed.find("failed") != std::string::npos;
  return {status == 0 && !failed, printed};
}

// The rights `user` holds on `object`, as the engine's letters (S, I, U, D, X, G).
std::set<std::string> RightsOf(FbDatabase& db, FbTransaction& tr, const std::string& user, const std::string& object) {
  std::set<std::string> rights;
  FbStatement q(db, tr,
                "select trim(RDB$PRIVILEGE) P from RDB$USER_PRIVILEGES where RDB$USER = :U and "
                "RDB$RELATION_NAME = :O and RDB$USER_TYPE = 8");
  q.SetString("U", user);
  q.SetString("O", object);
  for (q.Open(); !q.Eof(); q.Next()) rights.insert(q.GetString("P"));
  q.Close();
  return rights;
}

// The README's set-up of a server archive, done as it is written, in its
// order: step 2's statements make the users and let the owner create
// databases; the owner creates the archive and his first connection brings it
// to the program's version; step 5's commands put each further user's name in
// a copy of a script beside the program and run the scripts in isql-fb. Then
// each reader reads every table and every procedure that reads and is refused
// a save; each writer stores, changes and deletes a patient and an
// examination, a reader following, and holds every right on what the
// archive's creation made.
TEST_F(ArchiveServerTest, AnArchiveSetUpAsTheReadmeSaysIsOwnedByItsCreatorAndServesWriterAndReader) {
  using z8::archive::ArchiveMessage;
  const std::string section = ReadmeServerSection();
  ASSERT_FALSE(section.empty()) << "the README has no section on a server archive";
  const fs::path work = z8test::TestDir() / "administrator";
  fs::create_directories(work);

  // Step 2, its statements at isql's prompt in the server's users' database.
  const ReadmeStep users = StepOf(section, 2);
  std::vector<std::string> statements = {"CONNECT '127.0.0.1/" + std::to_string(server_->port()) + ":" +
                                         (server_->root() / "security.fdb").string() + "' USER 'SYSDBA' PASSWORD '" +
                                         server_->password() + "';"};
  for (const std::string& line : users.code)
    if (line.rfind("SQL> ", 0) == 0 && line != "SQL> QUIT;") statements.push_back(line.substr(5));
  const auto [usersMade, usersSaid] = RunIsql(work, statements);
  ASSERT_TRUE(usersMade) << usersSaid;
  std::map<std::string, std::string> passwords;
  {
    const std::regex user("CREATE USER (\\w+) PASSWORD '([^']*)'");
    for (const std::string& line : users.code)
      for (std::sregex_iterator m(line.begin(), line.end(), user), end; m != end; ++m) passwords[(*m)[1]] = (*m)[2];
  }
  const std::vector<std::string> creators = Captures(section, "GRANT CREATE DATABASE TO USER (\\w+)");
  ASSERT_EQ(creators.size(), 1u);
  const std::string ownerName = creators[0];
  ASSERT_EQ(passwords.count(ownerName), 1u);
  ASSERT_EQ(passwords.count("ZREADER"), 1u);
  ASSERT_EQ(passwords.count("ZWRITER"), 1u);

  // Steps 3 and 4: the owner creates the archive, his first connection upgrades it.
  const FBSettings admin = Remote("set up.fdb", server_->password());
  const auto as = [&](const std::string& user) {
    return FBSettings(admin.Server, admin.Port, admin.Alias, user, passwords[user]);
  };
  ASSERT_EQ(z8test::CreateArchiveAt(as(ownerName)), "");
  {
    TZ8DataModule module(programDir_);
    ASSERT_EQ(module.Connect(as(ownerName)), "");
    EXPECT_EQ(module.GetDbVersion().major, 6) << "the owner's first connection runs every upgrade file";
    FbStatement q(module.Z8DataBase, module.TransactionRO, "select trim(MON$OWNER) from MON$DATABASE");
    q.Open();
    EXPECT_EQ(q.GetString(0), ownerName);
    q.Close();
    module.Disconnect();
  }

  // Step 5: the scripts it names, copied from beside the program; each further
  // user made as in step 2 and his copy made by the command as written; then
  // the isql session as written, on this archive with this administrator.
  const ReadmeStep grants = StepOf(section, 5);
  for (const std::string& script : Captures(grants.prose, "`(grants-[a-z]+\\.sql)`")) {
    ASSERT_TRUE(fs::exists(fs::path(Z8_BIN_DIR) / script)) << script << " is not beside the program";
    fs::copy_file(fs::path(Z8_BIN_DIR) / script, work / script, fs::copy_options::overwrite_existing);
  }
  std::vector<std::string> readers = {"ZREADER"}, writers = {"ZWRITER"};
  const std::string readmeArchive = "'localhost:/var/lib/firebird/3.0/data/zelmora8.fdb'";
  const std::string readmePassword = "'SYSDBA password'";
  std::vector<std::string> session;
  for (const std::string& line : grants.code) {
    if (line.rfind("SQL> ", 0) == 0) {
      std::string statement = line.substr(5);
      if (statement.rfind("CONNECT ", 0) == 0) {
        ASSERT_NE(statement.find(readmeArchive), std::string::npos) << statement;
        ASSERT_NE(statement.find(readmePassword), std::string::npos) << statement;
        statement.replace(statement.find(readmeArchive), readmeArchive.size(), "'" + admin.GetDatabaseName() + "'");
        statement.replace(statement.find(readmePassword), readmePassword.size(), "'" + server_->password() + "'");
      }
      session.push_back(statement);
    } else if (line != "isql-fb") {
      for (const std::string& name : Captures(line, "s/ZWRITER/(\\w+)/")) writers.push_back(name);
      for (const std::string& name : Captures(line, "s/ZREADER/(\\w+)/")) readers.push_back(name);
      for (const std::string& name : Captures(line, "s/Z(?:WRITER|READER)/(\\w+)/")) {
        passwords[name] = name + " password";
        InUsersDatabase("CREATE USER " + name + " PASSWORD '" + passwords[name] + "' USING PLUGIN Srp");
      }
      ASSERT_EQ(std::system(("cd '" + work.string() + "' && " + line).c_str()), 0) << line;
    }
  }
  const auto [granted, grantsSaid] = RunIsql(work, session);
  ASSERT_TRUE(granted) << grantsSaid;

  // What each kind of user holds, object by object of the archive's creation.
  const std::string creation = z8test::FileBytes(z8test::PatchSourceDir() / "creationscript.sql");
  const std::vector<std::string> tables = Captures(creation, "^CREATE TABLE (\\w+)");
  const std::vector<std::string> procedures = Captures(creation, "^CREATE PROCEDURE \"(\\w+)\"");
  const std::vector<std::string> generators = Captures(creation, "^CREATE GENERATOR (\\w+)");
  ASSERT_FALSE(tables.empty() || procedures.empty() || generators.empty());
  {
    FbDatabase db;
    db.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
    FbTransaction tr(db, FbTransactionKind::ReadCommitted, true);
    const std::set<std::string> table = {"S", "I", "U", "D"}, execute = {"X"}, usage = {"G"}, none;
    for (const std::string& writer : writers) {
      SCOPED_TRACE(writer);
      for (const std::string& t : tables) EXPECT_EQ(RightsOf(db, tr, writer, t), table) << t;
      for (const std::string& p : procedures) EXPECT_EQ(RightsOf(db, tr, writer, p), execute) << p;
      for (const std::string& g : generators) EXPECT_EQ(RightsOf(db, tr, writer, g), usage) << g;
    }
    for (const std::string& reader : readers) {
      SCOPED_TRACE(reader);
      for (const std::string& t : tables) EXPECT_EQ(RightsOf(db, tr, reader, t), std::set<std::string>{"S"}) << t;
      for (const std::string& p : procedures)
        EXPECT_EQ(RightsOf(db, tr, reader, p), p.rfind("spGet", 0) == 0 ? execute : none) << p;
      for (const std::string& g : generators) EXPECT_EQ(RightsOf(db, tr, reader, g), none) << g;
    }
    db.Detach();
  }
  // What an upgrade adds holds its own rights, and the README names it so:
  // an object a user would need a grant on belongs in the scripts instead.
  for (const auto& file : fs::directory_iterator(z8test::PatchSourceDir())) {
    const std::string name = file.path().filename().string();
    if (name.rfind("patch.", 0) != 0) continue;
    const std::string patch = z8test::FileBytes(file.path());
    for (const char* made :
         {"^CREATE TABLE (\\w+)", "^CREATE PROCEDURE \"(\\w+)\"", "^CREATE (?:GENERATOR|SEQUENCE) (\\w+)"})
      for (const std::string& object : Captures(patch, made))
        EXPECT_NE(section.find(object), std::string::npos) << object << " of " << name;
  }

  // Each reader reads every table and every procedure that reads, and is
  // refused a save.
  for (const std::string& name : readers) {
    SCOPED_TRACE(name);
    TZ8DataModule reader(programDir_);
    ASSERT_EQ(reader.Connect(as(name)), "");
    std::vector<std::pair<std::string, int>> reads;
    {
      FbStatement q(reader.Z8DataBase, reader.TransactionRO,
                    "select trim(p.RDB$PROCEDURE_NAME) N, (select COUNT(*) from RDB$PROCEDURE_PARAMETERS a where "
                    "a.RDB$PROCEDURE_NAME = p.RDB$PROCEDURE_NAME and a.RDB$PACKAGE_NAME is null and "
                    "a.RDB$PARAMETER_TYPE = 0) INPUTS from RDB$PROCEDURES p where p.RDB$PACKAGE_NAME is null and "
                    "p.RDB$PROCEDURE_NAME starting with 'spGet'");
      for (q.Open(); !q.Eof(); q.Next()) reads.emplace_back(q.GetString("N"), q.GetInt("INPUTS"));
      q.Close();
    }
    EXPECT_EQ(reads.size(), static_cast<std::size_t>(std::count_if(
                                procedures.begin(), procedures.end(),
                                [](const std::string& p) { return p.rfind("spGet", 0) == 0; })));
    for (const auto& [procedure, inputs] : reads) {
      std::string sql = "select * from \"" + procedure + "\"";
      for (int i = 0; i < inputs; ++i) sql += (i == 0 ? "(NULL" : ", NULL");
      if (inputs > 0) sql += ")";
      FbStatement q(reader.Z8DataBase, reader.TransactionRO, sql);
      EXPECT_NO_THROW({
        q.Open();
        q.Close();
      }) << sql;
    }
    for (const std::string& t : tables) {
      FbStatement q(reader.Z8DataBase, reader.TransactionRO, "select first 1 * from " + t);
      EXPECT_NO_THROW({
        q.Open();
        q.Close();
      }) << t;
    }
    Patient p;
    p.name = "Читалов Олег";
    p.sex = 'M';
    p.birthDate = z8::EncodeDate(1962, 2, 8);
    try {
      reader.AddPatient(p, false);
      ADD_FAILURE() << "a reader stored a patient";
    } catch (const std::exception& e) {
      EXPECT_EQ(ErrorTextsOf(e).text.toStdString(), ArchiveMessage(ArchiveText::WriteRefused)) << e.what();
    }
    reader.Disconnect();
  }

  // A user whose name was mistyped in the command holds nothing: refused at
  // his connection, not at a later save.
  {
    InUsersDatabase("CREATE USER UNGRANTED PASSWORD 'ungranted password' USING PLUGIN Srp");
    passwords["UNGRANTED"] = "ungranted password";
    TZ8DataModule nobody(programDir_);
    const std::string error = nobody.Connect(as("UNGRANTED"));
    EXPECT_EQ(error.rfind(Z8res::_ConnectionError.Text() + ArchiveMessage(ArchiveText::AccessRefused), 0), 0u) << error;
    EXPECT_FALSE(nobody.Connected());
  }

  // Each writer stores, changes and deletes a patient and an examination; a
  // reader follows.
  TZ8DataModule reader(programDir_);
  ASSERT_EQ(reader.Connect(as(readers[0])), "");
  BrowseDataSet& list = reader.DataSetPatients;
  for (const std::string& name : writers) {
    SCOPED_TRACE(name);
    TZ8DataModule writer(programDir_);
    ASSERT_EQ(writer.Connect(as(name)), "");
    Patient p;
    p.name = "Уставов Пётр Ильич";
    p.sex = 'M';
    p.birthDate = z8::EncodeDate(1958, 11, 5);
    ASSERT_TRUE(writer.AddPatient(p, false));
    EXPECT_TRUE(reader.FollowArchive());
    ASSERT_EQ(list.RecordCount(), 1);
    EXPECT_EQ(list.Value("NAME"), FieldValue(p.name));
    p.SetCity("Тверь");
    writer.ModifyPatient(p, false);
    EXPECT_TRUE(reader.FollowArchive());
    EXPECT_EQ(list.Value("CITY"), FieldValue("Тверь"));

    auto exam = z8test::SyntheticExamination('S', p.id, 2000, 3000);
    exam->patient = p;
    writer.StoreNewExamination(*exam);
    ASSERT_GT(exam->id, 0);
    exam->SetDiagnose("Гипертония");
    writer.ModifyExamination(*exam);
    EXPECT_TRUE(reader.FollowArchive());
    EXPECT_EQ(list.Value("RECORDS_AMOUNT"), FieldValue(std::int64_t{2}));
    {
      FbStatement q(reader.Z8DataBase, reader.TransactionRO, "select DIAGNOSE from \"spGetExamination\"(:ID)");
      q.SetInt("ID", exam->id);
      q.Open();
      EXPECT_EQ(q.GetString("DIAGNOSE"), "Гипертония");
      q.Close();
    }
    writer.DeleteExamination(exam->id);
    EXPECT_TRUE(reader.FollowArchive());
    EXPECT_EQ(list.Value("RECORDS_AMOUNT"), FieldValue(std::int64_t{0}));
    writer.DeletePatient(p.id);
    EXPECT_TRUE(reader.FollowArchive());
    EXPECT_EQ(list.RecordCount(), 0);
    writer.Disconnect();
  }
  reader.Disconnect();
}

// A creation the server refuses says why in words before the engine's own:
// a user not allowed to create databases there, a wrong password, a server
// that does not answer. No file is left to stand in the way of the next try.
TEST_F(ArchiveServerTest, ACreationTheServerRefusesSaysWhy) {
  using z8::archive::ArchiveMessage;
  InUsersDatabase("create user NOT_CREATOR password 'creator-pw-10' using plugin Srp");
  struct Case {
    const char* what;
    FBSettings settings;
    std::string sentence;
    const char* engineWords;
  };
  const FBSettings admin = Remote("refused.fdb", server_->password());
  const Case cases[] = {
      {"no right", FBSettings(admin.Server, admin.Port, admin.Alias, "NOT_CREATOR", "creator-pw-10"),
       ArchiveMessage(ArchiveText::CreateRefused), "no permission for CREATE"},
      {"wrong password", FBSettings(admin.Server, admin.Port, admin.Alias, "NOT_CREATOR", "not-the-pw"),
       ArchiveMessage(ArchiveText::LoginRefused), "password"},
      {"no server", FBSettings(admin.Server, FreePort(), admin.Alias, "SYSDBA", server_->password()),
       ArchiveMessage(ArchiveText::ServerUnreachable), "connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = z8test::CreateArchiveAt(c.settings);
    EXPECT_EQ(error.rfind(c.sentence + "\n", 0), 0u) << error;
    EXPECT_NE(error.find(c.engineWords), std::string::npos) << error;
    EXPECT_EQ(error.find(server_->password()), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(admin.Alias));
  EXPECT_EQ(z8test::CreateArchiveAt(admin), "");
}

// An archive of the previous version (8.5) on the server, and a workstation
// whose user the administrator granted the README's writer's lists: it
// connects before the archive's owner. It cannot upgrade the archive (8.6
// grants the counts' triggers and procedures their rights, which only the
// owner of those objects may grant), and the archive of 8.5 refuses his
// saves: the tally's trigger and the count of changes' procedure write tables
// nobody granted him. He is told once whom the archive waits for and that he
// may look but not store, every refused save says the same, and once the
// owner has connected, his next save in the same run stores.
TEST_F(ArchiveServerTest, AWriterFirstAfterAnUpdateWaitsForTheOwnerAndStoresOnceTheOwnerUpgraded) {
  using z8::archive::ArchiveMessage;
  const FBSettings admin = Remote("previous version.fdb", server_->password());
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
  Patient first;
  first.name = "Прежнев Олег";
  first.sex = 'M';
  first.birthDate = z8::EncodeDate(1955, 4, 3);
  {
    TZ8DataModule previous(programDir_ / "none");  // no upgrade files: the archive stays at 8.5
    ASSERT_EQ(previous.Connect(admin), "");
    ASSERT_EQ(previous.GetDbVersion().major, 5);
    ASSERT_TRUE(previous.AddPatient(first, false));
    previous.Disconnect();
  }
  z8test::AddArchiveUser(admin, "LATE_WRITER", "late-pw-8", z8test::ArchiveRole::Writer);
  const FBSettings late(admin.Server, admin.Port, admin.Alias, "LATE_WRITER", "late-pw-8");

  z8test::FakeUi ui;
  TZ8DataModule writer(programDir_, &ui);
  ASSERT_EQ(writer.Connect(late), "") << "he may look";
  const std::string awaited = ArchiveMessage(ArchiveText::OwnersUpgradeAwaited, {"SYSDBA"});
  EXPECT_NE(awaited.find("SYSDBA"), std::string::npos) << awaited;
  EXPECT_EQ(ui.messages, std::vector<std::string>{awaited}) << "one message, naming the owner";
  EXPECT_TRUE(writer.AwaitsOwnersUpgrade());
  EXPECT_EQ(writer.AwaitedOwner(), "SYSDBA");
  EXPECT_EQ(writer.GetDbVersion().major, 5);
  EXPECT_EQ(writer.DataSetPatients.RecordCount(), 1);
  EXPECT_EQ(writer.DataSetPatients.Value("NAME"), FieldValue(first.name));

  // Each save of a patient or an examination is refused, said as the one cause.
  Z8DataModule = &writer;
  const auto refusal = [&](const std::function<void()>& save) {
    try {
      save();
    } catch (const std::exception& e) {
      const ErrorTexts texts = ErrorTextsOf(e);
      std::cout << "[ refused ] " << e.what() << "\n";
      return texts;
    }
    return ErrorTexts{QStringLiteral("stored"), {}};
  };
  Patient p;
  p.name = "Поздний Павел";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1971, 6, 5);
  auto exam = z8test::SyntheticExamination('S', first.id, 2000, 3000);
  exam->patient = first;
  for (const ErrorTexts& texts : {refusal([&] { writer.AddPatient(p, false); }),
                                  refusal([&] { writer.ModifyPatient(first, false); }),
                                  refusal([&] { writer.StoreNewExamination(*exam); })}) {
    EXPECT_EQ(texts.text.toStdString(), awaited);
    EXPECT_TRUE(texts.detail.contains(QStringLiteral("no permission"))) << texts.detail.toStdString();
  }
  EXPECT_EQ(p.id, 0);
  EXPECT_EQ(exam->id, 0);

  // The owner connects once with this version.
  {
    TZ8DataModule owner(programDir_);
    ASSERT_EQ(owner.Connect(admin), "");
    EXPECT_EQ(owner.GetDbVersion().major, 6);
    owner.Disconnect();
  }
  // The same run of the writer's program stores now.
  ui.messages.clear();
  ASSERT_TRUE(writer.AddPatient(p, false));
  EXPECT_GT(p.id, 0);
  EXPECT_FALSE(writer.AwaitsOwnersUpgrade());
  EXPECT_EQ(writer.GetDbVersion().major, 6);
  EXPECT_TRUE(ui.messages.empty()) << ::testing::PrintToString(ui.messages);
  writer.StoreNewExamination(*exam);
  EXPECT_GT(exam->id, 0);
  first.SetCity("Псков");
  writer.ModifyPatient(first, false);
  Z8DataModule = nullptr;
  writer.ReopenMainDataSets();
  EXPECT_EQ(writer.DataSetPatients.RecordCount(), 2) << "the tally counts the patient stored meanwhile";
  EXPECT_EQ(writer.CountPatients(), 2);
  writer.Disconnect();
}

// A network that stops passing anything while the sockets stay open: a read
// blocked on it returns, as a lost server, once another thread cuts the
// connection; and an attach through it gives up after its connect timeout.
TEST_F(ArchiveServerTest, ACallOnANetworkThatStopsAnsweringReturnsWhenItsConnectionIsCut) {
  FBSettings settings = Remote("held archive.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(settings), "");
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  settings.Port = proxy.port();
  FbDatabase db;
  db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
  FbTransaction tr(db, FbTransactionKind::ReadCommitted, true);
  auto count = [&] {
    FbStatement q(db, tr, "select COUNT(*) from RDB$RELATIONS");
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    return n;
  };
  ASSERT_GT(count(), 0);

  proxy.Hold();
  std::promise<z8::archive::ArchiveFault> fault;
  std::future<z8::archive::ArchiveFault> answered = fault.get_future();
  std::thread reader([&] {
    try {
      count();
      fault.set_value(z8::archive::ArchiveFault::Other);
    } catch (const FbError& e) {
      fault.set_value(z8::archive::FaultOf(e));
    }
  });
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "the read waits";
  const auto cut = std::chrono::steady_clock::now();
  db.Cancel();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto returnedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut).count();
  reader.join();
  EXPECT_EQ(answered.get(), z8::archive::ArchiveFault::ServerLost);
  EXPECT_LT(returnedMs, 5000);
  EXPECT_THROW(count(), FbError) << "the cut connection stays cut";
  try {
    db.Detach();
  } catch (const FbError&) {
  }

  // A new attach through the held network.
  const auto tried = std::chrono::steady_clock::now();
  FbDatabase again;
  try {
    again.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password, 1);
    ADD_FAILURE() << "attached through a network that passes nothing";
  } catch (const FbError&) {
    // The client gives up on the server's greeting: "connection rejected".
  }
  const auto gaveUpMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tried).count();
  EXPECT_LT(gaveUpMs, 10000);
  std::cout << "[ figures ] a cut read returned after " << returnedMs << " ms; an attach with a connect timeout of 1 s "
            << "gave up after " << gaveUpMs << " ms\n";
  proxy.Pass();
  FbDatabase passing;
  passing.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password, 5);
  passing.Detach();
}

// The end of a transaction cut with its connection: a read's (the archive
// module's snapshot of its own among them) is a lost read, told as the lost
// server; only a transaction that may have written leaves the user unsure
// whether the server kept its change.
TEST_F(ArchiveServerTest, OnlyAWritesEndCutWithItsConnectionLeavesItsOutcomeUnknown) {
  FBSettings settings = Remote("ending archive.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(settings), "");
  const auto read = [](FbDatabase& db, FbTransaction& tr) {
    FbStatement q(db, tr, "select COUNT(*) from PATIENT");
    q.Open();
    q.Close();
  };
  const auto readIn = [&](FbTransactionKind kind) {
    return [&read, kind](FbDatabase& db) {
      FbTransaction tr(db, kind);
      tr.Start();
      read(db, tr);
      db.Cancel();
      tr.Commit();
    };
  };
  struct Case {
    const char* what;
    std::function<void(FbDatabase&)> end;
    bool unknown;
  };
  const Case cases[] = {
      {"a read-committed read", readIn(FbTransactionKind::ReadCommitted), false},
      {"a snapshot read", readIn(FbTransactionKind::Snapshot), false},
      {"a read in a snapshot of its own",
       [&](FbDatabase& db) {
         z8::archive::InSnapshot(db, [&](FbTransaction& tr) {
           read(db, tr);
           db.Cancel();
         });
       },
       false},
      {"a write",
       [](FbDatabase& db) {
         FbTransaction tr(db, FbTransactionKind::Concurrency);
         tr.Start();
         FbExecuteImmediate(tr, "update DBVERSION set MINOR = MINOR");
         db.Cancel();
         tr.Commit();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FbDatabase db;
    db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
    try {
      c.end(db);
      ADD_FAILURE() << "ended through a cut connection";
    } catch (const FbError& e) {
      EXPECT_EQ(e.operation(), "commit") << e.what();
      EXPECT_EQ(z8::archive::FaultOf(e), z8::archive::ArchiveFault::ServerLost) << e.what();
      EXPECT_EQ(z8::archive::CommitOutcomeUnknown(e), c.unknown) << e.what();
    }
    try {
      db.Detach();
    } catch (const FbError&) {
    }
  }
}

// This process's TCP sockets connected to `port`, each by descriptor and inode.
std::vector<std::pair<int, ino_t>> SocketsTo(int port) {
  std::vector<std::pair<int, ino_t>> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    struct stat st {};
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir) || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found.emplace_back(fd, st.st_ino);
  }
  ::closedir(dir);
  return found;
}

// The cut of a connection whose read is blocked on another thread: the
// client library keeps its descriptor of the socket until the connection is
// let go, so that its number cannot pass to a socket or file that another
// thread opens while the blocked read is still on its way through the client
// (where it would read another connection's bytes, or a file's). The client
// library's own cut closes the descriptor in the cutting thread at once.
TEST_F(ArchiveServerTest, ACutKeepsTheConnectionsDescriptorUntilTheConnectionIsLetGo) {
  FBSettings settings = Remote("descriptor archive.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(settings), "");
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  settings.Port = proxy.port();
  const std::vector<std::pair<int, ino_t>> before = SocketsTo(proxy.port());
  FbDatabase db;
  db.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password);
  std::vector<std::pair<int, ino_t>> made;
  for (const auto& s : SocketsTo(proxy.port()))
    if (std::find(before.begin(), before.end(), s) == before.end()) made.push_back(s);
  // The connection's socket, by every descriptor on it (the client
  // library's, and one of the layer's own where it keeps one).
  ASSERT_FALSE(made.empty()) << "the connection's socket";
  const ino_t inode = made.front().second;
  for (const auto& socket : made) ASSERT_EQ(socket.second, inode) << "one socket made by the attach";
  const auto stillTheSocket = [&] {
    for (const auto& socket : made) {
      struct stat st {};
      if (::fstat(socket.first, &st) != 0 || st.st_ino != inode) return false;
    }
    return true;
  };
  const auto noneLeft = [&] {
    for (const auto& socket : made) {
      struct stat st {};
      if (::fstat(socket.first, &st) == 0 && st.st_ino == inode) return false;
    }
    return true;
  };
  FbTransaction tr(db, FbTransactionKind::ReadCommitted, true);
  FbStatement q(db, tr, "select COUNT(*) from RDB$RELATIONS");
  q.Open();
  q.Close();

  proxy.Hold();
  std::promise<bool> failed;
  std::future<bool> answered = failed.get_future();
  std::thread reader([&] {
    try {
      q.Open();
      failed.set_value(false);
    } catch (const FbError&) {
      failed.set_value(true);
    }
  });
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "the read waits";
  db.Cancel();
  // The descriptors stay the connection's while the cut read returns.
  EXPECT_TRUE(stillTheSocket()) << "a descriptor was let go by the cut";
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  reader.join();
  EXPECT_TRUE(answered.get()) << "the cut read returns an error";
  EXPECT_TRUE(stillTheSocket()) << "a descriptor was let go before the connection";
  EXPECT_THROW(q.Open(), FbError) << "the cut connection stays cut";
  try {
    db.Detach();
  } catch (const FbError&) {
  }
  EXPECT_TRUE(noneLeft()) << "the connection let go keeps its socket";
  proxy.Pass();
}

// A save on a workstation whose network stopped answering, cut at the deadline
// (the connection cut from another thread, as the archive's guard does) while
// its write held the patient's row; the network then heals after an outage
// longer than the cut end kept resending, so no goodbye of it reaches the
// server, which goes on holding the row. Another workstation saving that
// patient is told within the lock time-out that the patient is held, never
// left waiting. The cut workstation connects again; the server lets the cut
// connection go (MON$ATTACHMENTS, MON$TRANSACTIONS: its transaction rolled
// back) - at once when the workstation may end connections and ends it, else
// when its own probe of idle connections finds it gone - and both saves store.
struct CutLockCase {
  const char* name;
  bool owner;           // the workstations connect as the archive's owner, else as a writer of the practice
  long long letGoMs;    // the cut connection let go within this after the reconnection
};

// The owner ends his cut connection when he connects again; the server's probe
// (10 s on the suite's server) finds a writer's within two of its intervals.
TEST_F(ArchiveServerTest, ACutSaveLeavesNoLockBehind) {
  const CutLockCase cases[] = {{"Owner", true, 3000}, {"Writer", false, 25000}};
  for (const CutLockCase& c : cases) {
    SCOPED_TRACE(c.name);
    [&] {
      const FBSettings admin = Remote(std::string("cut lock ") + c.name + ".fdb", server_->password());
      ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
      {
        TZ8DataModule owner(programDir_);
        ASSERT_EQ(owner.Connect(admin), "");
        owner.Disconnect();
      }
      const std::string user = std::string("CUT_WRITER_") + (c.owner ? "O" : "W");
      if (!c.owner) z8test::AddArchiveUser(admin, user, "cut-pw-7", z8test::ArchiveRole::Writer);
      const FBSettings writer = c.owner ? admin : FBSettings(admin.Server, admin.Port, admin.Alias, user, "cut-pw-7");
      z8test::LoopbackProxy proxy;
      ASSERT_EQ(proxy.Start(server_->port()), "");
      FBSettings throughProxy = writer;
      throughProxy.Port = proxy.port();

      TZ8DataModule other(programDir_);
      ASSERT_EQ(other.Connect(writer), "");
      TZ8DataModule cut(programDir_);
      ASSERT_EQ(cut.Connect(throughProxy), "");
      FbDatabase watch;
      watch.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
      // Whether the server still holds the connection, and a transaction of it.
      const auto serverHolds = [&](std::int64_t attachment) {
        FbTransaction tr(watch, FbTransactionKind::ReadCommitted);
        tr.Start();
        FbStatement q(watch, tr,
                      "select (select COUNT(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID = :ID), "
                      "(select COUNT(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID = :ID) from RDB$DATABASE");
        q.SetInt("ID", attachment);
        q.Open();
        const std::pair<int, int> held{q.GetInt(0), q.GetInt(1)};
        q.Close();
        tr.Commit();
        return held;
      };

      Patient p;
      p.name = "Замков Пётр Ильич";
      p.sex = 'M';
      p.birthDate = z8::EncodeDate(1961, 3, 14);
      ASSERT_TRUE(other.AddPatient(p, false));
      const std::int64_t cutAttachment = cut.Z8DataBase.AttachmentId();
      {
        TZ8DataModule::WriteScope save = cut.BeginWrite();
        Patient typed = p;
        typed.SetCity("Тверь");
        cut.ModifyPatient(typed, false);
        // The save's next call meets the held network and is cut at the deadline.
        proxy.Hold();
        std::thread guard([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          cut.Z8DataBase.Cancel();
        });
        try {
          typed.SetCity("Торжок");
          cut.ModifyPatient(typed, false);
          ADD_FAILURE() << "the call went through a held network";
        } catch (const std::exception& e) {
          EXPECT_TRUE(cut.NoteServerLost(e)) << e.what();
        }
        guard.join();
      }
      {
        const std::pair<int, int> held = serverHolds(cutAttachment);
        EXPECT_EQ(held.first, 1);
        EXPECT_GT(held.second, 0) << "the server still holds the cut save";
      }
      proxy.PassAfterLongOutage();

      // A save bounded in time: the fault it met, or Other when it stored. One
      // that does not return is let go by cutting its connection.
      using Fault = z8::archive::ArchiveFault;
      const auto save = [&](TZ8DataModule& module, const std::string& city, long long* tookMs) {
        Patient typed = p;
        typed.SetCity(city);
        auto done = std::async(std::launch::async, [&module, typed]() mutable {
          try {
            module.ModifyPatient(typed, false);
            return Fault::Other;
          } catch (const FbError& e) {
            return z8::archive::FaultOf(e);
          }
        });
        const auto start = std::chrono::steady_clock::now();
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
          ADD_FAILURE() << "the save to " << city << " still waits after 60 s";
          module.Z8DataBase.Cancel();
        }
        const Fault fault = done.get();
        *tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return fault;
      };
      long long otherMs = 0, storedMs = 0;
      EXPECT_EQ(save(other, "Клин", &otherMs), Fault::PatientHeld);
      // The lock time-out and a generous margin for a loaded machine.
      EXPECT_GE(otherMs, (z8::servertiming::kLockTimeoutSeconds - 2) * 1000LL);
      EXPECT_LT(otherMs, (z8::servertiming::kLockTimeoutSeconds + 12) * 1000LL);
      EXPECT_EQ(serverHolds(cutAttachment).first, 1) << "the healed network told the server nothing";
      EXPECT_FALSE(z8::archive::FaultSentence(Fault::PatientHeld).empty());

      ASSERT_NO_THROW(cut.Reconnect());
      ASSERT_TRUE(cut.Connected());
      EXPECT_NE(cut.Z8DataBase.AttachmentId(), cutAttachment);
      const std::string heldElsewhere = z8::archive::ArchiveMessage(ArchiveText::PatientHeld);
      const std::string heldByOwnCut = z8::archive::ArchiveMessage(ArchiveText::PatientHeldByOwnCutConnection);
      if (!c.owner) {
        // A writer may not end connections: while the server holds his cut
        // one, a save of his that is told held names it, and what shortens it.
        const bool heldBefore = serverHolds(cutAttachment).first == 1;
        const std::string sentence = cut.PatientHeldSentence();
        if (heldBefore && serverHolds(cutAttachment).first == 1)
          EXPECT_EQ(sentence, heldByOwnCut);
        else
          std::cout << "[ note ] the server let the cut connection go before the sentence could be read\n";
        EXPECT_NE(heldByOwnCut.find("DummyPacketInterval"), std::string::npos);
      }
      EXPECT_EQ(other.PatientHeldSentence(), heldElsewhere) << "no cut connection of that workstation's own";
      // The server lets the cut connection go, its transaction rolled back.
      const auto reconnected = std::chrono::steady_clock::now();
      long long letGoMs = -1;
      for (int i = 0; i < 300; ++i) {
        const std::pair<int, int> held = serverHolds(cutAttachment);
        if (held.first == 0 && held.second == 0) {
          letGoMs =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reconnected).count();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_GE(letGoMs, 0) << "the server still holds the cut connection 30 s after the workstation connected again";
      EXPECT_LE(letGoMs, c.letGoMs);
      EXPECT_EQ(cut.PatientHeldSentence(), heldElsewhere) << "the cut connection is gone";
      EXPECT_EQ(save(cut, "Ржев", &storedMs), Fault::Other);
      EXPECT_EQ(save(other, "Клин", &storedMs), Fault::Other);
      EXPECT_EQ(cut.GetPatient(p.id).GetCity(), "Клин");
      std::cout << "[ figures ] a save of the held patient was told after " << otherMs
                << " ms; the server let the cut connection go " << letGoMs << " ms after the workstation connected again\n";
      watch.Detach();
      cut.Disconnect();
      other.Disconnect();
    }();
  }
}

// A save the server refuses (a trigger of the test's own, after a while on
// the server) while the network stops carrying what the workstation sends
// (what the server sends still arrives): the refusal comes back, and the
// rollback that follows is cut by the guard. No write stays open on the
// workstation: the connection is lost with its server, and the next save
// connects again and stores - through a group of writes (the analysis
// screens' save) and through a write of its own (the patient card's).
TEST_F(ArchiveServerTest, ASaveWhoseRollbackWasCutLeavesNoWriteOpenAndTheNextSaveConnectsAgainAndStores) {
  const FBSettings admin = Remote("cut rollback.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  Patient p;
  p.name = "Откатов Пётр Ильич";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1959, 4, 5);
  {
    TZ8DataModule owner(programDir_);
    ASSERT_EQ(owner.Connect(admin), "");
    ASSERT_TRUE(owner.AddPatient(p, false));
    // Refused after 1.5 s on the server, on a connection that asked for it.
    owner.ExecuteStatement("create exception SAVE_REFUSED 'the save is refused'");
    for (const char* table : {"EXAMINATION", "PATIENT"})
      owner.ExecuteStatement(std::string("create trigger REFUSE_") + table + " for " + table +
                             " before insert or update as declare since timestamp; begin "
                             "if (rdb$get_context('USER_SESSION', 'REFUSE') = '1') then begin "
                             "since = cast('NOW' as timestamp); "
                             "while (datediff(millisecond from since to cast('NOW' as timestamp)) < 1500) do since = since; "
                             "exception SAVE_REFUSED; end end");
    owner.Disconnect();
  }
  FbDatabase watch;
  watch.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
  // Whether the statement whose trigger refuses runs on `attachment`. Any
  // statement of it would not do: the select that takes the patient's row
  // before an examination's insert runs as well, for a moment on a loaded
  // machine or while another connection holds the row, and what is held
  // after it is the insert's prepare or blob, never refused.
  const auto running = [&](std::int64_t attachment, const char* statement) {
    FbTransaction tr(watch, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(watch, tr,
                  "select COUNT(*) from MON$STATEMENTS where MON$ATTACHMENT_ID = :ID and MON$STATE = 1 "
                  "and MON$SQL_TEXT containing :TEXT");
    q.SetInt("ID", attachment);
    q.SetString("TEXT", statement);
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    return n > 0;
  };
  const auto count = [&](const char* sql) {
    FbTransaction tr(watch, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(watch, tr, sql);
    q.SetInt("ID", p.id);
    q.Open();
    const std::string n = q.GetString(0);
    q.Close();
    tr.Commit();
    return n;
  };
  struct Case {
    const char* name;
    bool examination;  // a group of writes of a new examination, else a change of the patient
    const char* refused;  // the statement that the trigger refuses
  };
  for (const Case c : {Case{"examination", true, "spAddExamination1"}, Case{"patient", false, "spModifyPatient"}}) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    FBSettings throughProxy = admin;
    throughProxy.Port = proxy.port();
    TZ8DataModule cut(programDir_);
    ASSERT_EQ(cut.Connect(throughProxy), "");
    {
      FbStatement arm(cut.Z8DataBase, cut.TransactionRO,
                      "select rdb$set_context('USER_SESSION', 'REFUSE', '1') from RDB$DATABASE");
      arm.Open();
      arm.Close();
    }
    auto exam = z8test::SyntheticExamination('S', p.id, 500, 500);
    exam->patient = p;
    Patient typed = p;
    typed.SetCity("Ржев");
    const auto save = [&] {
      if (c.examination)
        cut.StoreNewExamination(*exam);
      else
        cut.ModifyPatient(typed, false);
    };
    // Another connection holds the patient's row for a moment: the save's
    // statements before the refused one then run long enough to be seen.
    FbDatabase holderDb;
    holderDb.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
    FbTransaction holderTr(holderDb, FbTransactionKind::Concurrency);
    holderTr.Start();
    FbExecuteImmediate(holderTr, "update PATIENT set CITY = CITY where PATIENT_ID = " + std::to_string(p.id));
    auto letGo = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      holderTr.Rollback();
    });
    auto refused = std::async(std::launch::async, [&] {
      try {
        save();
        return std::string("stored");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    // The save is with the server, which works on it: from now on what the
    // workstation sends is held.
    const std::int64_t attachment = cut.Z8DataBase.AttachmentId();
    const auto since = std::chrono::steady_clock::now();
    bool seen = false;
    while (!(seen = running(attachment, c.refused)) &&
           std::chrono::steady_clock::now() - since < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(seen) << "the refused statement was not seen running";
    proxy.HoldToServer();
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const std::string error = refused.get();
    letGo.get();
    holderDb.Detach();
    EXPECT_NE(error.find("the save is refused"), std::string::npos) << error;
    EXPECT_FALSE(cut.TransactionRW.Active()) << "a write stays open";
    EXPECT_TRUE(cut.ServerLost());

    proxy.Pass();
    ASSERT_NO_THROW(save());
    EXPECT_TRUE(cut.Connected());
    EXPECT_FALSE(cut.TransactionRW.Active());
    if (c.examination) {
      EXPECT_NE(exam->id, 0);
      EXPECT_EQ(count("select COUNT(*) from EXAMINATION where PATIENT_ID = :ID"), "1");
    } else {
      EXPECT_EQ(count("select CITY from PATIENT where PATIENT_ID = :ID"), "Ржев");
    }
    cut.Disconnect();
  }
  watch.Detach();
}

// A patient whose row another workstation's write holds: a new examination of
// his waits on that row once, and is told that the patient is held - not
// after a wait for each statement of the save that meets the row.
TEST_F(ArchiveServerTest, AnExaminationOfAHeldPatientIsToldHeldAfterOneLockWait) {
  const FBSettings admin = Remote("held once.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  TZ8DataModule holder(programDir_);
  ASSERT_EQ(holder.Connect(admin), "");
  Patient p;
  p.name = "Занятов Игорь Львович";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1970, 8, 9);
  ASSERT_TRUE(holder.AddPatient(p, false));
  TZ8DataModule saver(programDir_);
  ASSERT_EQ(saver.Connect(admin), "");
  FbDatabase watch;
  watch.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
  // The waits of the saver's connection for a row another transaction holds.
  const auto waits = [&] {
    FbTransaction tr(watch, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(watch, tr,
                  "select R.MON$RECORD_WAITS from MON$RECORD_STATS R join MON$ATTACHMENTS A "
                  "on A.MON$STAT_ID = R.MON$STAT_ID where A.MON$ATTACHMENT_ID = :ID");
    q.SetInt("ID", saver.Z8DataBase.AttachmentId());
    q.Open();
    const std::int64_t n = q.GetInt64(0);
    q.Close();
    tr.Commit();
    return n;
  };
  {
    TZ8DataModule::WriteScope holding = holder.BeginWrite();
    Patient elsewhere = p;
    elsewhere.SetPhone1("111-11-11");
    holder.ModifyPatient(elsewhere, false);

    auto exam = z8test::SyntheticExamination('S', p.id, 500, 500);
    exam->patient = p;
    const std::int64_t before = waits();
    const auto start = std::chrono::steady_clock::now();
    z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
    try {
      saver.StoreNewExamination(*exam);
      ADD_FAILURE() << "stored over the held patient";
    } catch (const FbError& e) {
      fault = z8::archive::FaultOf(e);
    }
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t waited = waits() - before;
    EXPECT_EQ(fault, z8::archive::ArchiveFault::PatientHeld);
    EXPECT_EQ(waited, 1) << "lock waits of the save";
    std::cout << "[ figures ] an examination of the held patient was told after " << tookMs << " ms, " << waited
              << " lock wait(s)\n";
    EXPECT_EQ(exam->id, 0);
  }
  watch.Detach();
  saver.Disconnect();
  holder.Disconnect();
}

// A workstation whose network stopped answering, its call and its guard's
// question cut, connects again. On the same archive it ends both connections
// the server still holds for it, its own and its guard's. The hosts of the
// lost ends are gone for good here, so that the server's own probe of idle
// connections ends neither: only the connection made again does. After the archive
// file was replaced by a copy (a restore) the server numbers connections from
// the copy's count again, and other workstations' connections may have those
// numbers now: it ends none of them.
TEST_F(ArchiveServerTest, ConnectingAgainEndsItsOwnLostConnectionsAndNoOtherWorkstations) {
  const FBSettings admin = Remote("restored.fdb", server_->password());
  ASSERT_EQ(z8test::CreateArchiveAt(admin), "");
  {
    TZ8DataModule owner(programDir_);
    ASSERT_EQ(owner.Connect(admin), "");
    owner.Disconnect();
  }
  const fs::path file = z8test::TestDir() / "restored.fdb";
  const fs::path copy = z8test::TestDir() / "restored copy.fdb";
  // The archive's connections but the one asking, through a connection of its own.
  const auto connections = [&] {
    FbDatabase look;
    look.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
    std::vector<std::int64_t> ids;
    {
      FbTransaction tr(look, FbTransactionKind::ReadCommitted);
      tr.Start();
      FbStatement q(look, tr,
                    "select MON$ATTACHMENT_ID from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                    "and MON$REMOTE_PROTOCOL is not null order by 1");
      for (q.Open(); !q.Eof(); q.Next()) ids.push_back(q.GetInt64(0));
      q.Close();
      tr.Commit();
    }
    look.Detach();
    return ids;
  };
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored" : "same archive");
    // The backup, taken while the server is stopped; the server numbers
    // connections from the file's count when it opens the file.
    if (restored) {
      server_->Stop();
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      ASSERT_EQ(server_->Resume(), "");
      // A server just started may take longer than a workstation's greeting bound.
      FbDatabase ready;
      ready.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
      ready.Detach();
    }
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    FBSettings throughProxy = admin;
    throughProxy.Port = proxy.port();
    TZ8DataModule cut(programDir_);
    ASSERT_EQ(cut.Connect(throughProxy), "");
    // A call of 1.5 s: the guard asks the server on a connection of its own.
    FbExecuteImmediate(cut.TransactionRO,
                       "execute block as declare since timestamp; begin since = cast('NOW' as timestamp); "
                       "while (datediff(millisecond from since to cast('NOW' as timestamp)) < 1500) do since = since; end");
    std::vector<std::int64_t> before = connections();
    for (int i = 0; i < 200 && before.size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      before = connections();
    }
    ASSERT_EQ(before.size(), 2u) << "the module's connection and its guard's";
    proxy.Hold();
    try {
      cut.CountPatients();
      ADD_FAILURE() << "the call went through a held network";
    } catch (const std::exception& e) {
      ASSERT_TRUE(cut.NoteServerLost(e)) << e.what();
    }
    EXPECT_EQ(connections(), before) << "the server still holds both";

    std::vector<std::unique_ptr<FbDatabase>> others;
    if (restored) {
      server_->Stop();
      fs::copy_file(copy, file, fs::copy_options::overwrite_existing);
      ASSERT_EQ(server_->Resume(), "");
      // Other workstations connect until theirs have the lost connections' numbers.
      for (int i = 0; i < 100 && others.size() < before.size(); ++i) {
        auto other = std::make_unique<FbDatabase>();
        other->Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
        if (std::find(before.begin(), before.end(), other->AttachmentId()) != before.end())
          others.push_back(std::move(other));
      }
      ASSERT_EQ(others.size(), before.size()) << "the copy's numbers never reached the lost ones";
    }
    proxy.PassAfterHostsGone();
    ASSERT_NO_THROW(cut.Reconnect());
    if (restored) {
      for (auto& other : others) {
        SCOPED_TRACE(other->AttachmentId());
        EXPECT_NO_THROW(other->ServerVersion()) << "another workstation's connection was ended";
      }
    } else {
      // Both let go at once: the owner may end connections. The server ends
      // each a moment after it was told to.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      std::vector<std::int64_t> now = connections();
      while (std::chrono::steady_clock::now() < end && std::any_of(before.begin(), before.end(), [&](std::int64_t id) {
               return std::find(now.begin(), now.end(), id) != now.end();
             })) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        now = connections();
      }
      for (std::int64_t id : before) EXPECT_EQ(std::find(now.begin(), now.end(), id), now.end()) << id;
    }
    for (auto& other : others) other->Detach();
    cut.Disconnect();
  }
}

}  // namespace
