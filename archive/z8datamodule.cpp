#include "archive/z8datamodule.h"

#include <ibase.h>

#include <QSettings>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/archivewrite.h"
#include "archive/rowread.h"
#include "platform/fbscript.h"
#include "platform/regreader.h"
#include "platform/secretstore.h"
#include "platform/servertiming.h"
#include "resources/formtextids_archive.h"
#include "resources/z8res.h"

TZ8DataModule* Z8DataModule = nullptr;

namespace {

// An upgrade file larger than this is not an upgrade file.
constexpr std::uintmax_t kMaxPatchBytes = 16u << 20;
constexpr int kHelpArchiveSettings = 106600;
constexpr char kBuiltInPassword[] = "vuldarpex";
// The version the program's upgrade files bring an archive to (8.6).
constexpr std::int32_t kLatestMajor = 6;

QString MainKey() { return QString::fromUtf8(Z8res::_MainKey); }

std::string ReadPatchFile(const std::filesystem::path& path) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) throw FbError("open file", path.string(), "the file does not exist or cannot be read");
  if (size > kMaxPatchBytes) throw FbError("open file", path.string(), "the file is too large for an upgrade script");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FbError("open file", path.string(), "the file cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw FbError("read file", path.string(), "the file cannot be read");
  return text.str();
}

// An archive without its version row is taken for an unfinished one; every
// upgrade updates that row, another workstation's too.
DBVersion ReadVersion(FbDatabase& db, FbTransaction& tr) {
  DBVersion v;
  z8::archive::ReadRowByKey(db, tr, [&](FbTransaction& t) {
    FbStatement q(db, t, "select * from \"spGetDbVersion\"");
    q.Open();
    const bool found = !q.Eof();
    if (found) {
      v.name = q.GetString("NAME");
      v.major = q.GetInt("MAJOR");
      v.minor = q.GetInt("MINOR");
    }
    q.Close();
    return found;
  });
  return v;
}

std::string VersionText(const DBVersion& v) {
  return "'" + v.name + "' " + std::to_string(v.major) + "." + std::to_string(v.minor);
}

// The upgrade files that bring an archive at `from` to the program's version,
// in their order, each with the version it leaves; none for an archive of
// another program, of a version the program does not know, or at its own.
std::vector<std::pair<std::string, DBVersion>> UpgradeSteps(DBVersion v) {
  std::vector<std::pair<std::string, DBVersion>> steps;
  if (v.name == "ZELMORA7") {
    v = {"ZELMORA8", 0, 0};
    steps.emplace_back("patch.8.0.sql", v);
  }
  if (v.name == "ZELMORA8") {
    for (int n = 1; n <= kLatestMajor; ++n) {
      if (v.major == n - 1 && v.minor == 0) {
        v.major = n;
        steps.emplace_back("patch.8." + std::to_string(n) + ".sql", v);
      }
    }
  }
  return steps;
}

// Runs `script`, the upgrade file `name`, on `db` in one transaction, which
// the version it leaves must be `produces` (when given) for it to commit.
void RunUpgradeFile(FbDatabase& db, const FbScriptText& script, const std::string& name, const DBVersion* produces) {
  std::function<void(FbTransaction&)> check;
  if (produces) {
    check = [&](FbTransaction& tr) {
      DBVersion v = ReadVersion(db, tr);
      if (v.name != produces->name || v.major != produces->major || v.minor != produces->minor)
        throw FbError("run script", name,
                      "the script leaves the archive at version " + VersionText(v) + " instead of " +
                          VersionText(*produces));
    };
  }
  RunScript(db, script, FbScriptMode::OneTransaction, name, check);
}

// A file name as a command line takes it.
std::string CommandArgument(const std::string& name) {
  if (name.find_first_of(" \t'") == std::string::npos) return name;
  return "\"" + name + "\"";
}

// The guard's archive: the connection's, as its settings name it.
ArchiveGuard::Target GuardTarget(const FBSettings& settings) {
  return {settings.GetDatabaseName(), settings.UserName, settings.Password, !settings.Server.empty()};
}

// What follows the attach the guard cuts.
int ConnectTimeout(const FBSettings& settings) {
  return settings.Server.empty() ? 0 : z8::servertiming::kGreetingSeconds;
}

}  // namespace

TZ8DataModule::TZ8DataModule(std::filesystem::path programDir, DataModuleUi* ui, std::filesystem::path dataDir)
    : TransactionRO(Z8DataBase, FbTransactionKind::ReadCommitted, true),
      TransactionRW(Z8DataBase, FbTransactionKind::Concurrency, false),
      TransactionPrecheck(Z8DataBase, FbTransactionKind::Snapshot, true),
      programDir_(std::move(programDir)),
      dataDir_(dataDir.empty() ? programDir_ : std::move(dataDir)),
      ui_(ui) {}

TZ8DataModule::~TZ8DataModule() {
  // Ended while the guard still runs: the transactions' end and the detach
  // on a server that stopped answering are cut at the goodbye's bound.
  Disconnect();
  if (CountryList == &countries) CountryList = nullptr;
}

std::filesystem::path TZ8DataModule::DefaultArchivePath() const { return dataDir_ / "DB" / "Zelmora-8.FDB"; }

namespace {

// The keyring entry of the administrator password.
std::string DefaultPasswordKey() {
  return std::string(Z8res::_Setup) + "/" + kDefaultPasswordValue;
}

}  // namespace

std::string TZ8DataModule::DefaultPassword() const {
  SecretStore& secrets = ProgramSecretStore();
  if (std::optional<std::string> kept = secrets.Load(DefaultPasswordKey())) return *kept;
  // An older build kept a changed password in the settings file: it moves to
  // the keyring, and no copy stays in the file.
  const std::optional<QString> group = SettingsGroupOfKey(MainKey() + QString::fromUtf8(Z8res::_Setup));
  if (group) {
    const QString name = QString::fromLatin1(kDefaultPasswordValue);
    const QString key = group->isEmpty() ? name : *group + QLatin1Char('/') + name;
    std::unique_ptr<QSettings> settings = OpenProgramSettings();
    if (settings->contains(key)) {
      const std::string moved = settings->value(key).toString().toStdString();
      if (secrets.Save(DefaultPasswordKey(), moved))
        ChangeProgramSettings([&key](QSettings& written) { written.remove(key); });
      return moved;
    }
  }
  return kBuiltInPassword;
}

bool TZ8DataModule::SetDefaultPassword(const std::string& password) {
  if (password.empty() || password == kBuiltInPassword) {
    ProgramSecretStore().Remove(DefaultPasswordKey());
    return true;
  }
  return ProgramSecretStore().Save(DefaultPasswordKey(), password);
}

void TZ8DataModule::FillDefaultNames(FBSettings& settings) const {
  if (settings.GetDatabaseName().empty()) settings.Alias = DefaultArchivePath().string();
  if (settings.UserName.empty()) settings.UserName = "SYSDBA";
}

void TZ8DataModule::FillKeptPassword(FBSettings& settings) const {
  if (!settings.Password.empty() || keptPassword_.empty()) return;
  FBSettings named = settings;
  FillDefaultNames(named);
  if (named.GetDatabaseName() == settings_.GetDatabaseName() && named.UserName == settings_.UserName)
    settings.Password = keptPassword_;
}

void TZ8DataModule::ApplyDefaults(FBSettings& settings) const {
  FillKeptPassword(settings);
  FillDefaultNames(settings);
  if (settings.Password.empty()) settings.Password = DefaultPassword();
}

std::string TZ8DataModule::Connect(FBSettings settings) {
  // What the user gave is what is stored: an empty password stays empty in the
  // keyring and means "the default" again next time, whatever it is then. The
  // password this run's connection was given counts as given.
  FillKeptPassword(settings);
  const std::string givenPassword = settings.Password;
  ApplyDefaults(settings);
  lastConnectFault_ = z8::archive::ArchiveFault::Other;
  lastConnectUnfinished_ = false;
  lastConnectDetail_.clear();
  ArchiveWindowLink* archive = ui_ ? ui_->ArchiveWindow() : nullptr;
  if (archive) archive->SetSuppressUpdates(true);

  std::string error;
  // The connection made before this one, kept apart from a new one the server took.
  const FbConnectionIdentity earlier = Z8DataBase.Identity();
  try {
    connecting_ = settings;
    Z8DataBase.Attach(settings.GetDatabaseName(), settings.UserName, settings.Password, ConnectTimeout(settings));
    guard_.Start(GuardTarget(settings));
    reportUpgrade_ = createdArchive_.empty() || settings.GetDatabaseName() != createdArchive_;
    createdArchive_.clear();
    Z8DataBaseAfterConnect();
    reportUpgrade_ = true;
  } catch (const std::exception& e) {
    reportUpgrade_ = true;
    const auto* engineError = dynamic_cast<const FbError*>(&e);
    if (engineError) lastConnectFault_ = z8::archive::FaultOf(*engineError);
    lastConnectUnfinished_ = dynamic_cast<const UnfinishedArchiveError*>(&e) != nullptr;
    lastConnectError_ = std::current_exception();
    error = Z8res::_ConnectionError.Text() + (engineError ? ConnectionFailureText(*engineError, settings) : e.what());
    if (engineError) lastConnectDetail_ = ConnectionFailureDetail(*engineError);
    // A connection whose upgrade or after-connect work failed is not one.
    guard_.Ending();
    try {
      Z8DataBase.Detach();
    } catch (const FbError&) {
    }
    // Cut by a server lost after it took the connection: the server may still
    // hold it, and the guard's own; the next connection made again ends them.
    if (lastConnectFault_ == z8::archive::ArchiveFault::ServerLost) {
      const FbConnectionIdentity& taken = Z8DataBase.Identity();
      if (taken.id != 0 && !(taken == earlier)) lostConnections_.push_back(taken);
      for (const FbConnectionIdentity& letGo : guard_.TakeConnectionsLetGo()) lostConnections_.push_back(letGo);
    }
    guard_.Stop();
  }
  if (!error.empty() || !Connected()) return error;

  settings_ = settings;
  keptPassword_ = givenPassword;
  TRegIniView ini(MainKey());
  FBSettings stored = settings;
  stored.Password = givenPassword;
  bool passwordKept = true;
  stored.Write(ini, CurrentDbSection(), nullptr, &passwordKept);
  if (!passwordKept && !toldPasswordNotKept_ && ui_) {
    toldPasswordNotKept_ = true;
    ui_->ShowMessage(z8::archive::ArchiveMessage(ArchiveText::PasswordNotKept));
  }
  if (archive) {
    archive->SetSuppressUpdates(false);
    archive->UpdatePatientsState();
    archive->UpdateExamsState();
  }
  return error;
}

void TZ8DataModule::Disconnect() {
  serverLost_ = false;
  // Nothing waits for a server's goodbye: one that does not say it at once is
  // cut, and the program (or the next connection) goes on.
  guard_.Ending();
  try {
    Z8DataBase.Detach();
  } catch (const FbError&) {
    // A server that no longer answers cannot be told goodbye; the connection
    // is released all the same.
  }
  guard_.Stop();
}

bool TZ8DataModule::TestConnection(const FBSettings& settings) {
  FBSettings filled = settings;
  ApplyDefaults(filled);
  try {
    FbDatabase db;
    db.Attach(filled.GetDatabaseName(), filled.UserName, filled.Password, ConnectTimeout(filled));
    db.Detach();
    return true;
  } catch (const std::exception& e) {
    // Worded as a connection at start-up is: a read-only file or a refused
    // login is said in its sentence before the engine's words.
    const auto* engineError = dynamic_cast<const FbError*>(&e);
    lastTestError = engineError ? ConnectionFailureText(*engineError, filled) : e.what();
    lastTestDetail = engineError ? ConnectionFailureDetail(*engineError) : std::string();
    lastTestFault = engineError ? z8::archive::FaultOf(*engineError) : z8::archive::ArchiveFault::Other;
    return false;
  }
}

// Run where the file lies: on a server, by the path the server knows it by.
std::string TZ8DataModule::ArchiveRebuildText(const FBSettings& settings) {
  const std::string file = FBSettings("", settings.Port, settings.Alias, "", "").GetDatabaseName();
  const std::size_t folderEnd = file.find_last_of("/\\");
  const std::size_t nameStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
  std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = file.size();
  const std::string stem = file.substr(0, dot);
  const std::string extension = dot < file.size() ? file.substr(dot) : std::string(".fdb");
  const std::string user = settings.UserName.empty() ? std::string("SYSDBA") : settings.UserName;
  const std::string backup = stem + ".fbk";
  const std::string commands = "gbak -b -user " + CommandArgument(user) + " " + CommandArgument(file) + " " +
                               CommandArgument(backup) + "\n\ngbak -c -user " + CommandArgument(user) + " " +
                               CommandArgument(backup) + " " + CommandArgument(stem + "-restored" + extension);
  return z8::archive::ArchiveMessage(ArchiveText::ArchiveNeedsRebuild) + "\n\n" +
         z8::archive::ArchiveMessage(ArchiveText::ArchiveRebuildCommands, {commands});
}

DBVersion TZ8DataModule::GetDbVersion() { return ReadVersion(Z8DataBase, TransactionRO); }

const std::vector<Country>* CountryList = nullptr;

std::string TZ8DataModule::ConnectionFailureText(const FbError& e, const FBSettings& settings) {
  const std::string server =
      settings.Server.empty() ? std::string() : z8::archive::ServerText(settings.Server, settings.Port);
  const std::string sentence = z8::archive::ConnectionFaultSentence(z8::archive::FaultOf(e), server);
  return sentence.empty() ? std::string(e.what()) : sentence;
}

std::string TZ8DataModule::ConnectionFailureDetail(const FbError& e) {
  return z8::archive::ConnectionFaultSentence(z8::archive::FaultOf(e)).empty() ? std::string() : std::string(e.what());
}

void TZ8DataModule::Z8DataBaseAfterConnect() {
  UpgradeDatabase();
  if (upgradeFailure_ && upgradeNeedsRebuild_ && !toldArchiveRebuild_ && ui_) {
    toldArchiveRebuild_ = true;
    ui_->ShowMessage(ArchiveRebuildText(connecting_));
  }
  try {
    DetectStoredEntryCount();
    LoadReferenceLists(RefAll);
    CountryList = &countries;
    OpenDataSets();
  } catch (const std::exception&) {
    // An archive the program cannot work with at the version the failed
    // upgrade left: the upgrade's failure is the reason to tell.
    if (upgradeFailure_) std::rethrow_exception(upgradeFailure_);
    throw;
  }
}

void TZ8DataModule::UpgradeDatabase() {
  upgradeFailure_ = nullptr;
  upgradeNeedsRebuild_ = false;
  awaitedOwner_.clear();
  bool upgraded = false;
  // Reading the version is no upgrade: a user without rights on the archive
  // fails here, and that is a refused connection, not a failed upgrade.
  const DBVersion v = GetDbVersion();
  // No version row: the file's creation was cut before its end. Nothing the
  // program knows of it can be trusted, so no upgrade completes it.
  if (v.name.empty())
    throw UnfinishedArchiveError(z8::archive::ArchiveMessage(ArchiveText::UnfinishedArchive,
                                                             {connecting_.GetDatabaseName()}));
  try {
    for (const auto& [file, produces] : UpgradeSteps(v)) {
      RunPatch(file, produces);
      upgraded = true;
    }
  } catch (const std::exception& e) {
    // The archive stays at the version the last finished patch left, every
    // row of it kept. Whether the program can work with it there is for the
    // rest of the connection to find: the lists read what they need.
    upgradeFailure_ = std::current_exception();
    // Another user than the owner may not upgrade it: that is no failure of
    // the upgrade but a step of the owner's, and the user is told whose.
    try {
      awaitedOwner_ = OwnerOtherThanUser();
    } catch (const FbError&) {
      // Unknown owner: the failure is told as it is.
    }
    if (ui_) ui_->ShowMessage(AwaitsOwnersUpgrade() ? OwnersUpgradeText() : Z8res::_ErrDBUpdate.Text());
    const auto* engineError = dynamic_cast<const FbError*>(&e);
    upgradeNeedsRebuild_ = engineError && engineError->HasCode(isc_idx_create_err);
    return;
  }
  if (upgraded && reportUpgrade_ && ui_) ui_->ShowMessage(Z8res::_OkDBUpdate.Text());
}

std::string TZ8DataModule::OwnerOtherThanUser() {
  FbTransaction tr(Z8DataBase, FbTransactionKind::ReadCommitted);
  tr.Start();
  FbStatement q(Z8DataBase, tr, "select trim(MON$OWNER), trim(CURRENT_USER) from MON$DATABASE");
  q.Open();
  std::string owner, user;
  if (!q.Eof()) {
    owner = q.GetString(0);
    user = q.GetString(1);
  }
  q.Close();
  tr.Commit();
  if (owner.empty() || owner == user || user == "SYSDBA") return {};
  return owner;
}

std::string TZ8DataModule::OwnersUpgradeText() const {
  if (awaitedOwner_.empty()) return {};
  return z8::archive::ArchiveMessage(ArchiveText::OwnersUpgradeAwaited, {awaitedOwner_});
}

bool TZ8DataModule::RefusedForOwnersUpgrade(const FbError& e) const {
  // isc_no_priv: "no permission for <right> access to <kind> <object>".
  constexpr long kNoPrivilege = 335544352;
  static const char* const kGivenByTheUpgrade[] = {"PATIENT_TALLY",       "ARCHIVE_CHANGES",      "spCountEntries",
                                                   "spNoteArchiveChange", "spFoldArchiveChanges", "spFoldPatientTally"};
  if (awaitedOwner_.empty() || e.code() != kNoPrivilege || e.arguments().size() < 3) return false;
  const std::string& object = e.arguments()[2];
  return std::find(std::begin(kGivenByTheUpgrade), std::end(kGivenByTheUpgrade), object) != std::end(kGivenByTheUpgrade);
}

bool TZ8DataModule::CatchUpWithOwnersUpgrade() {
  if (awaitedOwner_.empty() || !Connected() || TransactionRW.Active()) return false;
  const DBVersion v = GetDbVersion();
  if (v.name != "ZELMORA8" || v.major < kLatestMajor) return false;
  FieldValue patient;
  try {
    if (DataSetPatients.Active() && DataSetPatients.RecNo() >= 0) patient = DataSetPatients.Value(Z8res::_arg_PATIENT_ID);
  } catch (const std::exception&) {
    // The list reads afresh from its start then.
  }
  ArchiveWindowLink* window = ArchiveWindowOrNull();
  if (window) window->SetSuppressUpdates(true);
  try {
    CloseDataSets();
    try {
      Z8DataBase.Detach();
    } catch (const FbError&) {
      // The new connection is made all the same.
    }
    AttachAgain();
  } catch (...) {
    if (window) window->SetSuppressUpdates(false);
    throw;
  }
  if (!std::holds_alternative<std::monostate>(patient)) ReopenAndLocate(DataSetPatients, Z8res::_arg_PATIENT_ID, patient);
  if (window) {
    window->SetSuppressUpdates(false);
    window->UpdatePatientsState();
    window->UpdateExamsState();
  }
  return true;
}

void TZ8DataModule::RunPatch(const std::string& fileName, const DBVersion& produces) {
  RunScriptFile(programDir_ / fileName, &produces);
}

void TZ8DataModule::RunScriptFile(const std::filesystem::path& path) { RunScriptFile(path, nullptr); }

void TZ8DataModule::RunScriptFile(const std::filesystem::path& path, const DBVersion* produces) {
  FbScriptText script = SplitScript(ReadPatchFile(path));
  // Reads of the module keep their compiled statements open on this
  // transaction; the patch may change what they use.
  TransactionRO.Commit();
  // A run of a script cut short while it committed a new table would make the
  // engine refuse every index of the next one (the same script run again).
  // When that cannot be undone, the script meets the engine's refusal, which
  // tells what repairs the file.
  try {
    ReleaseAbandonedRelationIds(Z8DataBase);
  } catch (const FbError&) {
  }
  RunUpgradeFile(Z8DataBase, script, path.filename().string(), produces);
}

void TZ8DataModule::ExecuteStatement(const std::string& sql) {
  FbTransaction tr(Z8DataBase, FbTransactionKind::Concurrency);
  tr.Start();
  FbExecuteImmediate(tr, sql);
  tr.Commit();
}

std::string TZ8DataModule::DataModuleCreate() {
  if (Connected()) Disconnect();
  TRegIniView ini(MainKey());
  FBSettings settings(ini, CurrentDbSection());
  // A server checks the password; a local archive opens with the default too.
  if (settings.passwordMissing && !settings.Server.empty()) {
    std::optional<std::string> typed = ui_ ? ui_->AskPassword(settings) : std::nullopt;
    if (!typed) {
      // Declined: the user chooses in the settings what to connect to.
      if (ui_) ui_->ShowArchiveSettings();
      return Z8res::_NoArcConnect.Text();
    }
    // The prompt said why it asks: no second word on a keyring that does not answer.
    toldPasswordNotKept_ = true;
    settings.Password = *typed;
  }
  std::string error = Connect(settings);
  if (!error.empty() && lastConnectFault_ == z8::archive::ArchiveFault::ServerLost && !settings.Server.empty()) {
    // A server that is stopped, or a host gone silent, is not a wrong setting:
    // the program starts without it, and "Повтор" or the next archive command
    // connects once the server answers, as after a server lost while running.
    FillKeptPassword(settings);
    keptPassword_ = settings.Password;
    ApplyDefaults(settings);
    settings_ = settings;
    // The connections lost before stay listed: "Повтор" ends them on the server.
    lostPatient_ = FieldValue();
    serverLost_ = true;
    if (ui_) {
      try {
        std::rethrow_exception(lastConnectError_);
      } catch (const std::exception& e) {
        ui_->TellServerLost(e);
      }
    }
    return error;
  }
  if (!error.empty() && ui_) {
    // The reason, set off by an empty line, tells a closed port, a missing,
    // damaged or read-only file and a refused login apart: the program's
    // sentence where it has one, the engine's words then in the details;
    // neither ever holds the password.
    const std::string text = z8::archive::NoConnectionText(error, lastConnectUnfinished_, lastConnectFault_);
    if (ui_->WarnOkAbort(text, kHelpArchiveSettings, lastConnectDetail_))
      ui_->Terminate();
    ui_->ShowArchiveSettings();
  }
  return error;
}

bool TZ8DataModule::NoteServerLost(const std::exception& e) {
  const auto* engine = dynamic_cast<const FbError*>(&e);
  if (!engine) return false;
  // An attach again after the loss whose connection was closed before the
  // server said a word (the client library calls that "connection
  // rejected"): a server going down or up, or a network dropping new
  // connections, so the server is not back yet, as the guard takes it too.
  if (serverLost_ && engine->code() == isc_connect_reject) return true;
  if (z8::archive::FaultOf(*engine) != z8::archive::ArchiveFault::ServerLost) return false;
  if (serverLost_) return true;
  if (!Connected()) return false;
  LoseServer();
  return true;
}

namespace z8::archive {

const char kSameConnection[] =
    "MON$ATTACHMENT_ID = :ID and cast(MON$TIMESTAMP as varchar(32)) = :SINCE and "
    "coalesce(MON$REMOTE_ADDRESS, '') = :REMOTE_ADDRESS and coalesce(MON$REMOTE_PID, 0) = :REMOTE_PID and "
    "trim(MON$USER) = :USER_NAME";

void BindConnection(FbStatement& q, const FbConnectionIdentity& connection) {
  q.SetInt("ID", connection.id);
  q.SetString("SINCE", connection.since);
  q.SetString("REMOTE_ADDRESS", connection.remoteAddress);
  q.SetInt("REMOTE_PID", connection.remotePid);
  q.SetString("USER_NAME", connection.user);
}

bool ConnectionOnServer(FbDatabase& db, FbTransaction& tr, const FbConnectionIdentity& connection) {
  FbStatement q(db, tr, std::string("select count(*) from MON$ATTACHMENTS where ") + kSameConnection);
  BindConnection(q, connection);
  q.Open();
  const bool there = q.GetInt(0) > 0;
  q.Close();
  return there;
}

}  // namespace z8::archive

void BringNewArchiveToProgramVersion(FbDatabase& db, const std::filesystem::path& programDir) {
  DBVersion v;
  {
    FbTransaction tr(db, FbTransactionKind::ReadCommitted);
    tr.Start();
    v = ReadVersion(db, tr);
    tr.Commit();
  }
  for (const auto& [file, produces] : UpgradeSteps(v)) {
    const FbScriptText script = SplitScript(ReadPatchFile(programDir / file));
    RunUpgradeFile(db, script, file, &produces);
  }
}

void TZ8DataModule::PrepareWrite() {
  if (serverLost_) Reconnect();
  CatchUpWithOwnersUpgrade();
}

void TZ8DataModule::LoseIfBroken() {
  if (Connected() && Z8DataBase.Broken()) LoseServer();
}

void TZ8DataModule::LoseServer() {
  if (serverLost_ || !Connected()) return;
  // The rows in memory still tell the current patient.
  lostPatient_ = FieldValue();
  try {
    if (DataSetPatients.Active() && DataSetPatients.RecNo() >= 0)
      lostPatient_ = DataSetPatients.Value(Z8res::_arg_PATIENT_ID);
  } catch (const std::exception&) {
    // The list reads afresh from its start then.
  }
  serverLost_ = true;
  lostConnections_.push_back(Z8DataBase.Identity());
  cutConnections_.push_back(Z8DataBase.Identity());
  ArchiveWindowLink* window = ArchiveWindowOrNull();
  if (window) window->SetSuppressUpdates(true);
  // A list cut off in the middle of a read may have left its views held:
  // they are let go, so that they show the closed list, not its old rows.
  for (BrowseDataSet* set : {&DataSetPWaves, &DataSetGroups, &DataSetDoctors, &DataSetExams12, &DataSetExamsZ7_1,
                             &DataSetPatients, &DataSetPrecheck}) {
    set->Close();
    set->Resync();
  }
  try {
    Z8DataBase.Detach();
  } catch (const FbError&) {
    // The connection is released all the same.
  }
  if (window) window->SetSuppressUpdates(false);
}

void TZ8DataModule::Reconnect() {
  if (!serverLost_) return;
  ArchiveWindowLink* window = ArchiveWindowOrNull();
  if (window) window->SetSuppressUpdates(true);
  try {
    AttachAgain();
  } catch (...) {
    if (window) window->SetSuppressUpdates(false);
    throw;
  }
  serverLost_ = false;
  if (!std::holds_alternative<std::monostate>(lostPatient_))
    ReopenAndLocate(DataSetPatients, Z8res::_arg_PATIENT_ID, lostPatient_);
  if (window) window->SetSuppressUpdates(false);
}

void TZ8DataModule::AttachAgain() {
  connecting_ = settings_;
  try {
    // Made again without a command of the user's (the archive window's
    // follower found the server back, or a write found the owner's upgrade):
    // a network that stops answering right then must not hold the window
    // beyond the greeting's timeout; what follows the attach the guard cuts.
    Z8DataBase.Attach(settings_.GetDatabaseName(), settings_.UserName, settings_.Password, ConnectTimeout(settings_));
    guard_.Start(GuardTarget(settings_));
    ReleaseLostConnections();
    Z8DataBaseAfterConnect();
  } catch (...) {
    try {
      Z8DataBase.Detach();
    } catch (const FbError&) {
    }
    throw;
  }
}

void TZ8DataModule::ReleaseLostConnections() {
  // The guard's own connection was cut with the module's: it goes too.
  for (const FbConnectionIdentity& letGo : guard_.TakeConnectionsLetGo()) lostConnections_.push_back(letGo);
  // The server ends each and rolls its work back when this user may end
  // connections (the archive's owner, an administrator); a user of the
  // practice granted less is refused, and the server's own probe of idle
  // connections finds it later (its DummyPacketInterval). Only a connection
  // that is certainly this workstation's own is ended: after the archive file
  // was replaced by a copy, its number may be another workstation's now.
  while (!lostConnections_.empty()) {
    const FbConnectionIdentity lost = lostConnections_.back();
    if (lost.id != 0 && !(lost == Z8DataBase.Identity())) {
      try {
        FbTransaction tr(Z8DataBase, FbTransactionKind::Concurrency);
        tr.Start();
        FbStatement q(Z8DataBase, tr, std::string("delete from MON$ATTACHMENTS where ") + z8::archive::kSameConnection);
        z8::archive::BindConnection(q, lost);
        q.Execute();
        q.Close();
        tr.Commit();
      } catch (const FbError& e) {
        // A lost server again is the reconnection's failure, the rest kept for
        // the next; any other refusal leaves the old connection to the
        // server's own probe.
        if (z8::archive::FaultOf(e) == z8::archive::ArchiveFault::ServerLost) throw;
      }
    }
    lostConnections_.pop_back();
  }
}

std::string TZ8DataModule::PatientHeldSentence() {
  bool heldByOwnCut = false;
  if (!cutConnections_.empty() && Connected()) {
    try {
      // Its own transaction: the engine reads the monitoring tables once per transaction.
      FbTransaction look(Z8DataBase, FbTransactionKind::ReadCommitted);
      look.Start();
      FbStatement q(Z8DataBase, look,
                    std::string("select (select count(*) from MON$ATTACHMENTS where ") + z8::archive::kSameConnection +
                        "), (select count(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID = :ID and MON$READ_ONLY = 0) "
                        "from RDB$DATABASE");
      for (auto it = cutConnections_.begin(); it != cutConnections_.end();) {
        z8::archive::BindConnection(q, *it);
        q.Open();
        const bool there = q.GetInt(0) > 0;
        const bool writing = there && q.GetInt(1) > 0;
        q.Close();
        heldByOwnCut = heldByOwnCut || writing;
        it = there ? it + 1 : cutConnections_.erase(it);
      }
      look.Commit();
    } catch (const FbError&) {
      // The sentence of a patient held elsewhere is said then.
    }
  }
  return z8::archive::ArchiveMessage(heldByOwnCut ? ArchiveText::PatientHeldByOwnCutConnection : ArchiveText::PatientHeld);
}

std::string TZ8DataModule::ServerText() const {
  return z8::archive::ServerText(settings_.Server.empty() ? std::string("localhost") : settings_.Server,
                                 settings_.Port);
}
