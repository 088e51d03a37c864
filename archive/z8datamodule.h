#pragma once
// The archive data module: the one path of the program to its archive
// database. This part holds the connection: connecting with defaults, the
// upgrade by patch files that every connection runs, the connection test and
// the start-up failure path.
//
// The module never shows a window. What it has to show (message
// boxes, the settings dialog, the archive window's state) it asks of
// `DataModuleUi`, which the window layer implements.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QLocale>
#include <string_view>

#include "archive/archiveapi.h"
#include "archive/archivechanges.h"
#include "archive/archivefault.h"
#include "archive/archivewrite.h"
#include "archive/archiveguard.h"
#include "archive/browsedataset.h"
#include "archive/fbsettings.h"
#include "model/examination.h"
#include "model/person.h"
#include "platform/fbdatabase.h"

// The version row of an archive; an archive without one reads as ("", 0, 0).
struct DBVersion {
  std::string name;
  std::int32_t major = 0;
  std::int32_t minor = 0;
};

// A file with the archive's tables but without its version row: the row is
// written last by the archive's creation, so a creation cut short left it.
// what() is the sentence for the user, naming the file.
class UnfinishedArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Brings the archive on `db`, which its creation has just made, from the
// version its version row gives to the program's, by the upgrade files in
// `programDir` ("patch.8.N.sql"), each run in one transaction with its
// version update. Throws on the first that fails.
void BringNewArchiveToProgramVersion(FbDatabase& db, const std::filesystem::path& programDir);

// The archive window (`TArchiveECG8Form`) as far as the data module touches it.
class ArchiveWindowLink {
 public:
  virtual ~ArchiveWindowLink() = default;
  virtual void SetSuppressUpdates(bool suppress) = 0;
  virtual void UpdatePatientsState() = 0;
  virtual void UpdateExamsState() = 0;
  // ---- Archive API: drops the multiple selections of the examination grids.
  virtual void ClearExamSelections() {}
};

// The windows the data module calls on.
class DataModuleUi {
 public:
  virtual ~DataModuleUi() = default;
  // A plain message box.
  virtual void ShowMessage(const std::string& text) = 0;
  // A warning box with the buttons OK and Abort; true when Abort was chosen.
  // `detail` (the engine's words; empty: none) is shown on request.
  virtual bool WarnOkAbort(const std::string& text, int helpContext, const std::string& detail) = 0;
  // Asks the application to end and processes pending messages.
  virtual void Terminate() = 0;
  // Shows the settings dialog modally on its archive page.
  virtual void ShowArchiveSettings() = 0;
  // The archive window, or null while it does not exist.
  virtual ArchiveWindowLink* ArchiveWindow() = 0;
  // ---- Archive API: an error box with the single button OK (help context 0: none).
  virtual void ShowError(const std::string& text, int helpContext) {
    (void)helpContext;
    ShowMessage(text);
  }
  // Asks for the password of `settings` (its server, archive and user named),
  // which no secret store kept; nullopt when the user declined.
  virtual std::optional<std::string> AskPassword(const FBSettings& settings) {
    (void)settings;
    return std::nullopt;
  }
  // The module's server does not answer (`e`, the engine's error); the module
  // is lost (ServerLost) and connects again on Reconnect. Told as a server
  // lost under the running program is, with its way to connect again.
  virtual void TellServerLost(const std::exception& e) { ShowMessage(e.what()); }
};

class TZ8DataModule {
 public:
  // `programDir`: the folder of the program, where the upgrade files
  // "patch.8.N.sql" lie. `dataDir`: the user's data folder, where the default
  // archive "DB/Zelmora-8.FDB" lies; empty means the program's folder.
  explicit TZ8DataModule(std::filesystem::path programDir, DataModuleUi* ui = nullptr,
                         std::filesystem::path dataDir = {});
  ~TZ8DataModule();
  TZ8DataModule(const TZ8DataModule&) = delete;
  TZ8DataModule& operator=(const TZ8DataModule&) = delete;

  void SetUi(DataModuleUi* ui) { ui_ = ui; }

  // Connects with `settings`, its empty values filled with the defaults (the
  // default archive, SYSDBA, the default password). On success the filled
  // settings are stored under "Setup\\CurrentDB" and become CurrentSettings().
  // Returns empty text on success, else the connection error text; a failure
  // anywhere, the upgrade and the after-connect work included, leaves the
  // module disconnected.
  std::string Connect(FBSettings settings);
  // Ends the connection; one whose server does not say goodbye at once (a
  // network that stopped) is cut at servertiming's kGoodbye and let go all
  // the same.
  void Disconnect();
  bool Connected() const { return Z8DataBase.Connected(); }
  // The guard of the connection: it runs from a successful Connect to
  // Disconnect (a lost server included, which it tells back), and on a
  // server cuts a call of Z8DataBase that waits on a server that does not
  // answer. The archive window follows the archive through it.
  ArchiveGuard& Guard() { return guard_; }

  // ---- A server that stops answering ----
  // When `e` says that the server of the connection in use does not answer:
  // the dead connection is let go, the lists are closed (their views told) and
  // the current patient is kept for the reconnection; true then, and for
  // every such error until the connection is made again, an attach again
  // whose connection was closed before the server answered among them. False
  // for any other error, which leaves the connection alone.
  bool NoteServerLost(const std::exception& e);
  // The server was found lost without a failed call of this module (the
  // archive's follower found it): the same as NoteServerLost for its error.
  void LoseServer();
  // The connection was lost with its server and is not made again yet.
  bool ServerLost() const { return serverLost_; }
  // After a lost server: connects again with the settings of the lost
  // connection, has the server let the lost connection go (its transaction
  // rolled back, its locks freed: the server would otherwise hold them until
  // it finds the connection dead, hours later on a network that healed) and
  // reads the lists afresh around the patient that was current.
  // Throws the engine's error, the module still lost, when that fails; does
  // nothing when nothing was lost.
  void Reconnect();
  // The server of the connection as the sentences name it.
  std::string ServerText() const;
  // The sentence of a write told that the patient is held (ArchiveFault::
  // PatientHeld): when a connection of this run that the network cut is
  // still on the server with a write open (the program could not end it: the
  // user may not end connections), it names that connection as the likely
  // holder, which the server lets go only when it notices it gone; otherwise
  // another workstation's. One short read of the server's connections, only
  // after a cut.
  std::string PatientHeldSentence();

  // The fault of the last failed Connect (Other when it has no sentence of its
  // own, an archive that cannot be opened or upgraded, say).
  z8::archive::ArchiveFault LastConnectFault() const { return lastConnectFault_; }
  // The last Connect failed on a file whose creation was never finished
  // (UnfinishedArchiveError): its error text says so.
  bool LastConnectFoundUnfinished() const { return lastConnectUnfinished_; }
  // The engine's words of the last failed Connect, when its text is a
  // sentence of the program's own (empty otherwise): for the details of a box.
  const std::string& LastConnectDetail() const { return lastConnectDetail_; }
  // Settings without a password that name the archive and the user of this
  // run's connection (after the defaults) take the password that connection
  // was given: it is kept for as long as the program runs, whether or not a
  // secret store could keep it beyond.
  void FillKeptPassword(FBSettings& settings) const;
  // A temporary connection with the same defaults as Connect; on failure
  // `lastTestError` holds the message, worded as Connect words its failure,
  // `lastTestDetail` the engine's words behind a sentence of the program's
  // own, and `lastTestFault` what kind of failure it was. The module's
  // connection is not touched.
  bool TestConnection(const FBSettings& settings);
  DBVersion GetDbVersion();
  // Runs the patch files the version row calls for, each together with its
  // version update. When one fails it shows "Ошибка обновления архива" and
  // does not throw: the patches before it stay applied, and the connection
  // goes on at that version when the program can work with it there (else the
  // after-connect work fails, and the connection with the upgrade's error).
  // "Архив успешно обновлен" follows an upgrade, except on the first
  // connection to an archive named by NoteArchiveCreated. An archive without
  // its version row is not a whole one and is upgraded to nothing: it throws
  // UnfinishedArchiveError, which fails the connection.
  void UpgradeDatabase();
  // The archive is older than this program and waits for its owner to
  // upgrade it: this connection's user may not (the upgrade grants what only
  // the owner of the archive's objects may grant), and the archive, which the
  // upgrade is to give the rights its counts need, refuses him every save of
  // a patient or an examination until then. Found by the upgrade of this
  // connection; the owner's name as the server knows him.
  bool AwaitsOwnersUpgrade() const { return !awaitedOwner_.empty(); }
  const std::string& AwaitedOwner() const { return awaitedOwner_; }
  // The sentence that says so (who the owner is, what he has to do, what works
  // until then), in the interface language; empty when nothing is awaited.
  std::string OwnersUpgradeText() const;
  // Whether `e` is a refusal that the awaited upgrade ends: the engine refused
  // a right on what the upgrade gives its rights to (the counts' tables and
  // procedures), while the archive waits for its owner.
  bool RefusedForOwnersUpgrade(const FbError& e) const;
  // When the archive waited for its owner and he has upgraded it since: the
  // connection is made again, the lists read afresh around the current
  // patient, so that it works with the archive at its new version (the engine
  // gives a connection the rights of the moment it was made); true then. One
  // short read of the version row while the archive waits, nothing otherwise;
  // never while a write transaction is open. Every write of the archive API
  // asks this first. Throws the engine's error when the connection cannot be
  // made again (the module is then disconnected).
  bool CatchUpWithOwnersUpgrade();
  // The archive `databaseName` (as the connection names it) was just created
  // by this program: the patches its first connection runs complete its
  // creation, so they are not reported as an upgrade of the user's archive.
  void NoteArchiveCreated(const std::string& databaseName) { createdArchive_ = databaseName; }
  // Runs a patch file in one transaction: all of it or nothing. Relation ids
  // that a table creation cut short left unusable are released first
  // (ReleaseAbandonedRelationIds), so that the file's new tables can have keys.
  void RunScriptFile(const std::filesystem::path& path);
  // What repairs an archive in which the engine refuses new indexes, in the
  // interface language: the engine's own backup and restore (gbak) of the
  // archive of `settings`, with the commands, run by an administrator while
  // no workstation is connected. Names the user; never a password.
  static std::string ArchiveRebuildText(const FBSettings& settings);
  // Runs one statement in its own transaction and commits it.
  void ExecuteStatement(const std::string& sql);
  // The start-up connection with the stored settings and, when it fails, the
  // warning and the settings dialog. A server that does not answer is no
  // failure of the settings: the module is left lost, as if the server had
  // stopped answering under it, and the window side tells it (TellServerLost);
  // the next archive command connects. Returns the connection error, empty on success.
  // A server password that was given but that no secret store kept is asked
  // for (never replaced by the default); declining opens the settings dialog.
  std::string DataModuleCreate();
  // Runs after every successful attach, before Connect reports success.
  void Z8DataBaseAfterConnect();

  const FBSettings& CurrentSettings() const { return settings_; }
  const std::filesystem::path& ProgramDir() const { return programDir_; }
  std::filesystem::path DefaultArchivePath() const;
  // The password used where the settings give none: the administrator
  // password the user set, kept in the keyring (never in the settings file),
  // else the server's built-in one.
  std::string DefaultPassword() const;
  // Keeps a changed administrator password in the keyring; an empty one (or
  // the built-in one) removes it. False when the keyring cannot keep it.
  bool SetDefaultPassword(const std::string& password);

  // The database components of the module.
  FbDatabase Z8DataBase;
  FbTransaction TransactionRO;  // read-committed, starts by itself, serves the reads of the module
  FbTransaction TransactionRW;  // concurrency, started and committed by every write
  // The duplicate check's (DataSetPrecheck): a read-only snapshot that starts
  // with its read and ends once the candidates are read, before they are shown.
  FbTransaction TransactionPrecheck;

  std::vector<Country> countries;
  std::vector<Doctor> doctors;
  MedicalCenter medicalCenter{"", ""};
  std::mutex referenceLock;
  std::string lastTestError;
  std::string lastTestDetail;
  z8::archive::ArchiveFault lastTestFault = z8::archive::ArchiveFault::Other;

  // ==== Archive API: patients, doctors, groups, medical centre, countries ====
  // Writes run in TransactionRW and commit only when every statement of the
  // operation succeeded; otherwise they roll back and the error reaches the
  // caller. Reads run on TransactionRO. Ids are bound as integers, dates as dates.

  // The duplicate-patient dialog and the measurement worker's body; null while
  // they do not exist (the duplicate check then keeps a patient as new, batch
  // re-measurement measures nothing).
  void SetPrecheckDialog(PrecheckDialog* dialog) { precheckDialog_ = dialog; }
  void SetEntryMeasurement(EntryMeasurement* measurement) { entryMeasurement_ = measurement; }
  // Decimal separator and date formats of the browse data sets' display texts.
  void SetDisplayLocale(const QLocale& locale);

  // Stores a new patient, or adopts the archived one the user picks in the
  // duplicate dialog (the record then becomes that patient, id included).
  // A patient without name or birth date is not stored. False only when the
  // user cancelled the duplicate dialog. A commit the network cut keeps the
  // id the patient was given: the write is a CutWrite until SettleCutWrite knows.
  bool AddPatient(Patient& p, bool precheck);
  // 0: no duplicate or kept as is; -1 cancelled; > 0 the chosen PATIENT_ID.
  int PrecheckPatient(const Patient& p, int mode);
  // The duplicate check's first reading, taken while the card is still being
  // filled in, once its name, sex and birth date are given: where it finds
  // nobody, the check of the same patient at OK, kAbsenceConfirmedAfter or
  // more later, is its second reading and needs no pause. Shows nothing; an
  // error leaves the check at OK to read twice and to tell it.
  void PrecheckAhead(const Patient& p);
  // The stored patient; an id without a row gives an empty patient with that id.
  Patient GetPatient(int id);
  void GetPatient(int id, Patient& p) { p = GetPatient(id); }
  // Stores the card of a stored patient. With `precheck`, the duplicate
  // question may take a patient of the archive instead: his examinations are
  // then merged into that patient, who `p` becomes. A merge whose commit the
  // network cut is a CutWrite of `p`'s id until SettleCutWrite knows.
  void ModifyPatient(Patient& p, bool precheck);
  void DeletePatient(int id);
  void DeletePatientIfEmpty(const Patient& p);
  void ReassignExaminations(int fromId, int toId);
  void NormalizePatientRecord(int& id);
  static std::string NormalizePersonName(const std::string& text, int maxLength);
  static std::string RemoveChars(const std::string& text, const std::string& set);

  const std::vector<Doctor>& GetDoctors() const { return doctors; }
  Doctor FindDoctorByName(const std::string& name) const;
  Doctor GetDoctor(int id);
  void AddDoctor(Doctor& d);
  void ModifyDoctor(const Doctor& d);
  void DeleteDoctor(int id);

  std::vector<MedicalGroup> GetGroups();
  MedicalGroup GetGroup(int id);
  std::vector<MedicalGroup> GetGroupsForPatient(int patientId);
  std::string GetGroupNamesForPatient(int patientId);
  void AddGroup(MedicalGroup& g);
  void ModifyGroup(const MedicalGroup& g);
  void DeleteGroup(const MedicalGroup& g);
  void AddPatientToGroup(int patientId, int groupId);
  void RemovePatientFromGroup(int patientId, int groupId);

  MedicalCenter GetMedicalCenter() const { return medicalCenter; }
  void ModifyMedicalCenter(const MedicalCenter& c);
  const std::vector<Country>& GetCountries() const { return countries; }
  // Reloads the cached lists under referenceLock.
  void LoadReferenceLists(ReferenceKind kind);

  // ==== Browse data sets ====
  BrowseDataSet DataSetPatients{"DataSetPatients", Z8DataBase, TransactionRO};
  BrowseDataSet DataSetExams12{"DataSetExams12", Z8DataBase, TransactionRO};
  BrowseDataSet DataSetExamsZ7_1{"DataSetExamsZ7_1", Z8DataBase, TransactionRO};
  BrowseDataSet DataSetPWaves{"DataSetPWaves", Z8DataBase, TransactionRO};
  BrowseDataSet DataSetDoctors{"DataSetDoctors", Z8DataBase, TransactionRO};
  BrowseDataSet DataSetGroups{"DataSetGroups", Z8DataBase, TransactionRO};
  BrowseDataSet DataSetPrecheck{"DataSetPrecheck", Z8DataBase, TransactionPrecheck};

  // The calculated-fields handlers of the data sets: the display texts of a
  // fetched row, set up with the data sets' fields.
  BrowseDataSet::CalcFieldsFn DataSetPatientsCalcFields;
  BrowseDataSet::CalcFieldsFn DataSetExams12CalcFields;
  BrowseDataSet::CalcFieldsFn DataSetExamsZ7_1CalcFields;
  BrowseDataSet::CalcFieldsFn DataSetPWavesCalcFields;

  void OpenDataSets();
  void CloseDataSets();
  // Narrows the patient list and the examination lists. Conditions carry
  // `:NAME` placeholders and their values; the patient condition is over the
  // columns of PATIENT P, the examination condition over EXAMINATION EX and
  // EXAMINATION_ENTRY EN, and narrows the entries the patient list counts
  // (RECORDS_AMOUNT) as well. Throws std::invalid_argument for a placeholder
  // without a value, one that the selects use themselves, or one that both
  // conditions name with different values.
  void SetFilter(const SqlCondition& patientCondition, const SqlCondition& examCondition);
  // The order of the patient list (default: by NAME); throws
  // std::invalid_argument for a column outside PatientSortColumns().
  void SetPatientsOrder(const std::vector<PatientSortKey>& keys);
  void ReopenMainDataSets();
  void ReopenAndLocate(BrowseDataSet& set, const std::string& keyField, const FieldValue& keyValue);
  void ResyncDataSet(BrowseDataSet& set);
  // The lists brought up to what the archive holds when another workstation
  // changed it since they were read: the patient list read afresh around its
  // current patient, the examination lists on their current entries. One
  // short read when nothing changed; true when the lists were read afresh.
  bool FollowArchive();
  // The same once the archive's follower read the count of changes `total`:
  // nothing is read when the patient list was read at that count.
  bool FollowArchive(std::int64_t total);
  // Whether the archive still holds the patient, or the examination.
  bool PatientStored(int id);
  bool ExaminationStored(int id);
  // The after-scroll handlers of the data sets.
  void DataSetPatientsAfterScroll(BrowseDataSet& set);
  void DataSetExams12AfterScroll(BrowseDataSet& set);
  void DataSetExamsZ7_1AfterScroll(BrowseDataSet& set);

  // ==== Archive API: examinations and entries ====
  // A write transaction the caller holds open: every write operation of the
  // archive API called while it lives joins it instead of committing on its
  // own. Commit() makes them permanent together; a scope left without Commit()
  // (an exception, an early return) rolls all of them back.
  // A scope of the module's (BeginWrite) notes the rows its write adds; when
  // its commit is cut by a lost connection, that write becomes a CutWrite.
  class WriteScope {
   public:
    explicit WriteScope(FbTransaction& rw, TZ8DataModule* module = nullptr);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    void Commit();

   private:
    FbTransaction& rw_;
    TZ8DataModule* module_;
    bool open_ = true;
  };
  // Opens TransactionRW for a group of writes; throws when one is already open.
  // A connection lost with its server is made again first.
  WriteScope BeginWrite() {
    PrepareWrite();
    return WriteScope(TransactionRW, this);
  }
  // A new examination with the entries it holds now, all in one transaction:
  // after any failure (or a killed process) the archive holds all of it or
  // nothing, and the ids of the examination and its entries stay 0 - except
  // after a commit the network cut (z8::archive::CommitOutcomeUnknown), which
  // the server may have committed: the ids are kept then, and the write is a
  // CutWrite until SettleCutWrite knows. The texts are checked before anything
  // is written (ArchiveTextError).
  void StoreNewExamination(Examination& exam);

  // ---- A write whose commit the network cut ----
  // The rows a write of a WriteScope added, and the connection it ran on; or
  // the merge of one patient into another it made (ModifyPatient with the
  // duplicate question answered: `mergedFrom` is gone once it is stored).
  struct CutWrite {
    FbConnectionIdentity connection;  // the cut connection, as the server knows it
    std::vector<int> patients, examinations, entries;
    int mergedFrom = 0, mergedInto = 0;
  };
  enum class CutWriteOutcome {
    Unknown,    // the server does not answer, or still holds the cut connection
    Stored,     // the server committed it: the rows are there
    NotStored,  // the server let the connection go without committing: nothing of it is there
  };
  struct CutWriteState {
    CutWriteOutcome outcome;
    CutWrite write;
  };
  // Whether a cut write added any of these rows, or merged patient
  // `patientId` into another (0s ignored).
  bool HasCutWrite(int patientId, int examId, const std::vector<int>& entryIds) const;
  // Looks, once the server answers, whether the cut write that added any of
  // these rows is stored: only once the cut connection is gone from the
  // server (MON$ATTACHMENTS) is the answer final, and the write forgotten
  // then. Nullopt when no cut write added them. Throws what a read throws
  // (a lost server, for one).
  std::optional<CutWriteState> SettleCutWrite(int patientId, int examId, const std::vector<int>& entryIds);
  void AddExamination(Examination& exam);
  void ModifyExamination(Examination& exam);
  // The entry with its reference marks, P waves and stored signals, all or nothing.
  void AddExaminationEntry(Examination& exam, int index);
  // The entry row, its reference marks and P waves, all or nothing.
  void ModifyExaminationEntry(Examination& exam, int index);
  void DeleteExaminationEntry(int entryId);
  // The examination row with all its entries; a missing row is no error.
  void DeleteExamination(int examId);
  // A failure is shown as an archive error (help context 104000), not thrown;
  // a lost server is thrown, for the save it belongs to to tell.
  void SetEntrySignalsStatus(int entryId, int status);
  // Measures the entry again on this thread and stores it when the measurement
  // succeeded; a refusal with a reason is shown and leaves the stored entry as
  // it was.
  void RemeasureEntry(Examination* exam, int index);
  // The patients and the entries the archive holds, read until the readings
  // agree (rowread.h's CountReadings), the pauses between them included.
  int CountPatients();
  int CountEntries();
  // One reading of each, which a miss of the engine's can make short: for a
  // caller that confirms it with CountReadings without waiting here.
  int ReadPatientCount();
  int ReadEntryCount();
  void GetExaminationIds(int patientId, std::vector<int>& ids);
  // The EXAMINATION_ID of an examination of exam's patient made in the same
  // second as exam, whose entries are of the same kinds (12-lead or single-lead,
  // in any order); 0 when there is none.
  int FindSameExamination(const Examination& exam);

  // ==== Examination loader ====
  // Fills `target`, or a new examination that the caller owns when it is null.
  // Null (after showing the error) when an entry's marks, P waves or samples
  // cannot be read, or when the examination was read short of what the
  // archive holds twice; an examination created here is then destroyed.
  // Throws FbError when the archive holds no such examination. Read in a
  // snapshot of its own: all of it as one committed state of the archive.
  Examination* LoadExamination(int examId, Examination* target);

  // The leads of entry 0 that are not recorded, computed from the recorded ones.
  static void CalcDerivedLeads(Examination* exam);

  // ==== Stored sample compression ====
  static std::string CompressSignal(const std::int32_t* first, const std::int32_t* last);
  static void DecompressSignal(std::string_view stored, Signal& signal);
  // What RecompressAllSignals found.
  struct RecompressSummary {
    int converted = 0;  // bare values now in the stored layout
    int stored = 0;     // values already in the stored layout, left alone
    int damaged = 0;    // values of neither layout (or none), left untouched
  };
  // Converts every stored value of the previous generation's bare layout (the
  // raw samples, SAMPLE_LENGTH of them, nothing else); values already in the
  // stored layout, and values of neither layout, are left as they are. A
  // signal deleted (by another workstation) after the list of them was read
  // counts as none of these.
  RecompressSummary RecompressAllSignals();
  // For tests only: runs in RecompressAllSignals after the list of signals is
  // read and before the first of them is (another workstation deleting some
  // meanwhile). Empty in the program.
  std::function<void()> signalsListedForTests;

 private:
  void ApplyDefaults(FBSettings& settings) const;
  void FillDefaultNames(FBSettings& settings) const;
  // The text of a failed connection to the archive of `settings`: a refused
  // login, a user without rights, a server that does not answer (named) or an
  // archive file that cannot be written or is not there says so in the
  // interface language, the engine's words then kept for the details; any
  // other failure is told in the engine's words.
  static std::string ConnectionFailureText(const FbError& e, const FBSettings& settings);
  // The engine's words for the details of that text; empty when the text is them.
  static std::string ConnectionFailureDetail(const FbError& e);
  void RunPatch(const std::string& fileName, const DBVersion& produces);
  // The owner of the archive when he is not this connection's user (nor the
  // server's administrator, who may upgrade it too); empty otherwise.
  std::string OwnerOtherThanUser();
  // The archive API's group of writes (z8::archive::InWriteTransaction),
  // after the connection caught up with an upgrade its owner made meanwhile.
  // A write whose end the network cut leaves the connection lost.
  template <class Body>
  void InWriteTransaction(FbTransaction& rw, Body&& body) {
    if (!rw.Active()) PrepareWrite();
    try {
      z8::archive::InWriteTransaction(rw, std::forward<Body>(body));
    } catch (...) {
      LoseIfBroken();
      throw;
    }
  }
  // Before a write of its own: a connection lost with its server is made
  // again, and one whose archive waited for its owner catches up.
  void PrepareWrite();
  // A connection that broke under a call (the guard cut it, or a
  // transaction's end found it gone) is let go as a lost server: no
  // transaction of it stays open here, and the next write connects again.
  void LoseIfBroken();
  void RunScriptFile(const std::filesystem::path& path, const DBVersion* produces);

  std::filesystem::path programDir_;
  std::filesystem::path dataDir_;
  DataModuleUi* ui_;
  std::string createdArchive_;
  bool reportUpgrade_ = true;
  // The settings of the connection being made (the defaults filled in).
  FBSettings connecting_;
  // Why the upgrade of this connection failed (null when it did not), and
  // whether the engine refused a new index there: a state of the file that
  // only its backup and restore repairs, told once per run.
  std::exception_ptr upgradeFailure_;
  std::string awaitedOwner_;
  bool upgradeNeedsRebuild_ = false;
  bool toldArchiveRebuild_ = false;
  FBSettings settings_;
  // The password the user gave for settings_ (empty: the default was used).
  std::string keptPassword_;
  // Whether the user was told (or asked) that no secret store keeps the password.
  bool toldPasswordNotKept_ = false;
  z8::archive::ArchiveFault lastConnectFault_ = z8::archive::ArchiveFault::Other;
  bool lastConnectUnfinished_ = false;
  std::exception_ptr lastConnectError_;  // the engine's error of the last failed Connect
  std::string lastConnectDetail_;

  // ==== Archive API (private) ====
  void SetUpDataSets();
  void MergePatientInto(int fromId, int toId);
  void UpdateMarksAndPWaves(ExaminationEntry& entry);
  // The rows of `id` as `tr` sees them, taken into `p` or `d`; whether there was one.
  bool ReadPatient(FbTransaction& tr, int id, Patient& p);
  bool ReadDoctor(FbTransaction& tr, int id, Doctor& d);
  // What a load found of the examination it was asked for: whether the
  // archive holds it, whether all of it was read (its patient and doctor,
  // and as many entries, marks, P waves and signals as the archive holds),
  // and whether it holds what every stored examination does (an entry at
  // least, each entry's marks and P wave of every lead, the samples of each
  // lead its lead system stores).
  struct LoadFinding {
    bool found = true;
    bool whole = true;
    bool asStored = true;
  };
  // Rows of an examination's entries, read by a load or held by the archive.
  struct EntryRows {
    int entries = 0, marks = 0, pWaves = 0, signals = 0;
    bool operator==(const EntryRows&) const = default;
    // Whether each of these is at least as many as `least`'s.
    bool AtLeast(const EntryRows& least) const {
      return entries >= least.entries && marks >= least.marks && pWaves >= least.pWaves && signals >= least.signals;
    }
  };
  // The rows the archive holds for the entries of `examId`, as `tr` sees
  // them: one statement of four indexed counts.
  EntryRows HeldEntryRows(FbTransaction& tr, int examId);
  // The examination `examId` as `tr` sees it (LoadExamination's work). With
  // `finding`, an examination not found gives null and is told there, as is
  // a load that read less than the archive holds; without it, an
  // examination not found is thrown.
  Examination* LoadExamination(FbTransaction& tr, int examId, Examination* target, LoadFinding* finding = nullptr);
  // Adds the entry's rows read to `read`.
  bool LoadEntryDetails(FbTransaction& tr, Examination& exam, ExaminationEntry& entry, int method, EntryRows& read);
  void ShowArchiveError(const std::string& text);
  ArchiveWindowLink* ArchiveWindowOrNull() const;
  PagedSelect PatientsSelect();
  // Whether the connected archive keeps each patient's entry count (archives
  // brought to this level by an earlier build of the upgrade do not), a
  // tally of its patients and a count of its changes, read in one snapshot.
  void DetectStoredEntryCount();
  // Takes up the tally of patients the archive keeps (`kept`), seeding it on
  // the first connection that finds none.
  void DetectPatientTally(bool kept);
  // Takes up the count of changes the archive keeps (`kept`); its rows are
  // folded into the seed row on the way.
  void DetectArchiveChanges(bool kept);
  // Folds the rows of the count of changes into its seed row, the sum kept,
  // and the patient tally's rows into its seed; never waits for another fold.
  void FoldArchiveChanges();

  PrecheckDialog* precheckDialog_ = nullptr;
  // What a duplicate check looks for: the name's pattern, the sex, the birth
  // day, and the patient it leaves out.
  struct PrecheckKey {
    std::string pattern;
    char sex = 0;
    double birthDate = 0;
    int id = 0;
    bool operator==(const PrecheckKey&) const = default;
  };
  static PrecheckKey PrecheckKeyOf(const Patient& p);
  // The last duplicate check of a patient that found nobody: what it looked
  // for and when its reading ended.
  struct PrecheckAbsence {
    PrecheckKey key;
    std::chrono::steady_clock::time_point readAt;
  };
  std::optional<PrecheckAbsence> precheckAbsence_;
  // One reading of the duplicate check of `p`, its candidates left in
  // DataSetPrecheck: whether it found any. One that finds nobody is kept as
  // precheckAbsence_.
  bool ReadPrecheck(const Patient& p);
  // Whether a reading of `p`'s check found nobody kAbsenceConfirmedAfter or
  // more before `readingStart`.
  bool AbsenceReadBefore(const Patient& p, std::chrono::steady_clock::time_point readingStart) const;
  EntryMeasurement* entryMeasurement_ = nullptr;
  QLocale displayLocale_;
  SqlCondition patientCondition_;
  SqlCondition examCondition_;
  std::vector<PatientSortKey> patientOrder_;
  bool storedEntryCount_ = false;
  bool patientTally_ = false;
  bool archiveChanges_ = false;
  // Reads the count of changes for the patient list's mark.
  ArchiveChangeReader changeReader_{Z8DataBase};
  // Rows of the count of changes not folded yet, as the last read of the
  // patient list's mark found them.
  std::int64_t unfoldedChanges_ = 0;
  bool syncingExams_ = false;
  ArchiveGuard guard_{&Z8DataBase};
  // What the write of the open WriteScope added, on which connection; and the
  // writes whose commit was cut, not settled yet.
  CutWrite addedInWrite_;
  std::vector<CutWrite> cutWrites_;
  void NoteCutWrite();
  bool serverLost_ = false;
  // Connections lost with the server (the module's and the guard's), which
  // the next reconnection asks the server to end; and the module's own cut
  // ones, which may still hold a patient on the server.
  std::vector<FbConnectionIdentity> lostConnections_;
  std::vector<FbConnectionIdentity> cutConnections_;
  void ReleaseLostConnections();
  // Attaches again with this run's settings, under the guard, the connection
  // the server lost let go there, and does the after-connect work; a failure
  // leaves the module detached and is thrown.
  void AttachAgain();
  FieldValue lostPatient_;  // the patient current when the server was lost
  // Configures the data sets once they exist (declared last).
  struct DataSetSetup {
    explicit DataSetSetup(TZ8DataModule* module) { module->SetUpDataSets(); }
  } dataSetSetup_{this};
};

// The module of the running program, null before it exists.
extern TZ8DataModule* Z8DataModule;

// Value names of the settings kept for the archive connection.
inline constexpr char kDefaultPasswordValue[] = "DefaultPassword";

// The countries of the connected archive (the data module's cache), for the
// country look-ups of the windows; null before the first connection.
extern const std::vector<Country>* CountryList;
