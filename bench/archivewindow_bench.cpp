// Opening the archive window on a large archive: from the main window's
// archive command to the first paint of the patient list (the showing of the
// window made at start-up: the lists read anew, the last patient found, the
// list painted), the making of the window at start-up, and the data module
// reading the patient list alone, on archives of 10,000 and 100,000 patients,
// each with one examination of a 12-lead and a single-lead entry (embedded
// engine, offscreen). The reference, measured in the same run, is the engine
// reading the first screenful of patients by name with a plain select.
// Goals: 150 ms to the first paint and to the making of the window at 100,000
// patients, and the first paint at 100,000 within 1.5 times that at 10,000.
// Also the shown window's periodic check whether another workstation changed
// the archive, when nothing did: well under a millisecond at 100,000 patients.
//
// The archives are made once, by the engine itself, and kept in the build
// folder (bench-data), named after the size and the schema they were made
// with; a run after a change of the schema makes them anew.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <optional>

#include "archive/archivechanges.h"
#include "archive/dbcreationhelper.h"
#include "archive/z8datamodule.h"
#include "bench/benchpatients.h"
#include "bench/benchrun.h"
#include "bench/benchsummary.h"
#include "platform/fbdatabase.h"
#include "bench/benchsecrets.h"
#include "platform/secretstore.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"

namespace fs = std::filesystem;

namespace {

using z8bench::MemorySecrets;

// Made on first use and ended in main, before the program's statics end: a
// QApplication left to the exit handlers takes Qt's own statics down with it.
std::unique_ptr<QApplication> app;

QApplication& App() {
  static int argc = 1;
  static char arg0[] = "archivewindow_bench";
  static char* argv[] = {arg0, nullptr};
  if (!app) app = std::make_unique<QApplication>(argc, argv);
  return *app;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Settings, lock and temporary files of this run; the archives live on.
struct RunFolder {
  RunFolder() {
    dir = fs::temp_directory_path() / ("z8-archivewindow-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"lock", "tmp", "settings"}) fs::create_directories(dir / sub);
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((dir / "settings").string()));
    SetProgramSecretStore(&secrets);
    z8bench::CopyPatchFiles(dir);
  }
  ~RunFolder() {
    SetProgramSecretStore(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  MemorySecrets secrets;
};

RunFolder& Run() {
  static RunFolder run;
  return run;
}

struct Archive {
  explicit Archive(int patients) {
    RunFolder& run = Run();
    const std::size_t schema =
        std::hash<std::string>{}(std::string(CreationScript()) + ReadText(run.dir / "patch.8.4.sql") +
                                    ReadText(run.dir / "patch.8.5.sql") + ReadText(run.dir / "patch.8.6.sql"));
    const fs::path kept = fs::path(Z8_BENCH_DATA_DIR) /
                          ("archivewindow-" + std::to_string(patients) + "-" + std::to_string(schema) + ".fdb");
    const FBSettings settings("", 3050, kept.string(), "SYSDBA", "masterkey");
    if (!fs::exists(kept)) Make(kept, patients);
    module = std::make_unique<TZ8DataModule>(run.dir);
    const std::string error = module->Connect(settings);
    if (!error.empty()) throw std::runtime_error(error);
    module->CloseDataSets();
  }
  ~Archive() {
    module->CloseDataSets();
    module->Disconnect();
  }

  // Made under another name and renamed when complete, so that a run broken
  // off leaves no half-made archive behind.
  static void Make(const fs::path& kept, int patients) {
    fs::create_directories(kept.parent_path());
    const fs::path making = kept.string() + ".making";
    fs::remove(making);
    const FBSettings settings("", 3050, making.string(), "SYSDBA", "masterkey");
    {
      DbCreationHelper helper(settings);
      helper.Start();
      helper.Wait();
      if (!helper.errorText.empty()) throw std::runtime_error(helper.errorText);
      TZ8DataModule maker(Run().dir);
      const std::string error = maker.Connect(settings);
      if (!error.empty()) throw std::runtime_error(error);
      z8bench::FillPatients(maker, patients);
      maker.CloseDataSets();
      maker.Disconnect();
    }
    fs::rename(making, kept);
  }

  std::unique_ptr<TZ8DataModule> module;
};

std::map<int, std::unique_ptr<Archive>> archives;

Archive& TheArchive(int patients) {
  auto& a = archives[patients];
  if (!a) a = std::make_unique<Archive>(patients);
  return *a;
}

// Tells when the patient list has painted.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

// The window is made once, as at start-up; the archive command shows it.
void OpenArchiveWindow(benchmark::State& state, int patients) {
  App();
  TZ8DataModule& m = *TheArchive(patients).module;
  auto form = std::make_unique<TArchiveECG8Form>(nullptr, &m);
  form->resize(1280, 900);
  PaintWatch watch;
  form->DBGridPts->viewport()->installEventFilter(&watch);
  for (auto _ : state) {
    watch.painted = false;
    form->show();
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 5);
    state.PauseTiming();
    form->done(0);
    QApplication::processEvents();
    state.ResumeTiming();
  }
  form->DBGridPts->viewport()->removeEventFilter(&watch);
  state.counters["patients"] = m.DataSetPatients.RecordCount();
  form.reset();
  m.CloseDataSets();
}

// Making the window at start-up: its browse data sets opened and its layout restored.
void CreateArchiveWindow(benchmark::State& state, int patients) {
  App();
  TZ8DataModule& m = *TheArchive(patients).module;
  for (auto _ : state) {
    m.CloseDataSets();
    auto form = std::make_unique<TArchiveECG8Form>(nullptr, &m);
    benchmark::DoNotOptimize(form.get());
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
  m.CloseDataSets();
}

// The data module reading the patient list alone (count and first page).
void PatientList(benchmark::State& state, int patients) {
  TZ8DataModule& m = *TheArchive(patients).module;
  for (auto _ : state) {
    m.DataSetPatients.Reopen();
    benchmark::DoNotOptimize(m.DataSetPatients.RecordCount());
  }
  m.CloseDataSets();
}

// Leaves the count of changes at `unfolded` rows beside its seed, whatever
// an earlier case or repetition left: every row folded, then as many rows as
// saves elsewhere leave.
void SetUnfolded(TZ8DataModule& m, int unfolded) {
  FoldArchiveChanges(m.Z8DataBase);
  if (unfolded > 0)
    m.ExecuteStatement("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(unfolded) +
                       ") DO BEGIN INSERT INTO ARCHIVE_CHANGES (CHANGES, CHANGED_IN) VALUES (1, -1 - :i); "
                       "i = i + 1; END END");
  const std::optional<ArchiveChangeCount> count = ReadArchiveChanges(m.Z8DataBase);
  if (!count || count->unfolded != unfolded) throw std::runtime_error("the count of changes is not as set");
}

// The shown window's check whether another workstation changed the archive,
// when nothing did. The follower reads the count of changes on a connection
// of its own, off the interface thread; the interface thread only compares the
// count it is told with the one the lists were read at. Both are measured
// together (the lists left as they are). `unfolded`: the count's rows that
// other workstations left since the last fold (a check folds past 50, so 50
// stay through the case). Each repetition sets the count up anew.
void ChangeCheck(benchmark::State& state, int patients, int unfolded) {
  TZ8DataModule& m = *TheArchive(patients).module;
  SetUnfolded(m, unfolded);
  m.DataSetPatients.Open();
  m.DataSetPatients.SetRecNo(m.DataSetPatients.RecordCount() / 2);
  FbDatabase own;
  own.Attach(m.CurrentSettings().GetDatabaseName(), m.CurrentSettings().UserName, m.CurrentSettings().Password);
  ArchiveChangeReader reader(own);  // as the follower keeps it, prepared once
  for (auto _ : state) {
    const std::optional<ArchiveChangeCount> count = reader.Read();
    benchmark::DoNotOptimize(m.FollowArchive(count ? count->total : 0));
  }
  own.Detach();
  state.counters["patients"] = m.DataSetPatients.RecordCount();
  state.counters["unfolded"] = double(ReadArchiveChanges(m.Z8DataBase)->unfolded);
  m.CloseDataSets();
}
void ChangeCheckFolded(benchmark::State& state, int patients) { ChangeCheck(state, patients, 0); }
void ChangeCheckUnfolded(benchmark::State& state, int patients) { ChangeCheck(state, patients, 50); }

// A workstation whose user may only read: SELECT on the archive's twelve
// tables and EXECUTE on its reading procedures, nothing on what the program
// added (the embedded engine takes the user's name as given and checks his
// rights). Connected once a run, beside the owner's.
std::map<int, std::unique_ptr<TZ8DataModule>> readers;

TZ8DataModule& TheReader(int patients) {
  auto& r = readers[patients];
  if (r) return *r;
  TZ8DataModule& owner = *TheArchive(patients).module;
  owner.ExecuteStatement(
      "EXECUTE BLOCK AS DECLARE n VARCHAR(63); BEGIN "
      "FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND "
      "RDB$RELATION_NAME NOT IN ('PATIENT_TALLY', 'ARCHIVE_CHANGES') INTO :n DO "
      "EXECUTE STATEMENT 'GRANT SELECT ON ' || n || ' TO Z8READER'; "
      "FOR SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME STARTING WITH 'spGet' "
      "INTO :n DO EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE \"' || n || '\" TO Z8READER'; END");
  FBSettings settings = owner.CurrentSettings();
  settings.UserName = "Z8READER";
  settings.Password = "reader";
  r = std::make_unique<TZ8DataModule>(Run().dir);
  const std::string error = r->Connect(settings);
  if (!error.empty()) throw std::runtime_error(error);
  r->CloseDataSets();
  // The figure is a reader's only while the engine refuses him the table.
  FbTransaction probe(r->Z8DataBase, FbTransactionKind::Concurrency);
  probe.Start();
  bool refused = false;
  try {
    FbExecuteImmediate(probe, "DELETE FROM ARCHIVE_CHANGES WHERE 1 = 0");
  } catch (const FbError&) {
    refused = true;
  }
  probe.Rollback();
  if (!refused) throw std::runtime_error("the reading user may write the count of changes");
  return *r;
}

// The reading workstation's checks after 5,000 saves made elsewhere and not
// folded since: its first check folds them (its time, with the fold, in
// `first_check_ms`), the second meets the folded rows' old versions and has
// the engine collect them (`second_check_ms`), and the checks after it,
// timed, cost what they cost on a folded count. Each repetition sets the
// 5,000 rows up anew.
void ChangeCheckAfterSaves(benchmark::State& state, int patients) {
  TZ8DataModule& reader = TheReader(patients);
  SetUnfolded(*TheArchive(patients).module, 5000);
  reader.DataSetPatients.Open();
  reader.DataSetPatients.SetRecNo(reader.DataSetPatients.RecordCount() / 2);
  for (const char* counter : {"first_check_ms", "second_check_ms"}) {
    const auto start = std::chrono::steady_clock::now();
    reader.FollowArchive();
    state.counters[counter] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  for (auto _ : state) benchmark::DoNotOptimize(reader.FollowArchive());
  state.counters["unfolded"] = double(ReadArchiveChanges(reader.Z8DataBase)->unfolded);
  reader.CloseDataSets();
}

// The reference: the first screenful of patients by name, a plain select.
void FirstScreenful(benchmark::State& state, int patients) {
  TZ8DataModule& m = *TheArchive(patients).module;
  FbStatement q(m.Z8DataBase, m.TransactionRO,
                "select first 40 PATIENT_ID, PRIVATE_CODE, NAME, SEX, BIRTHDATE, CITY, ADDRESSLINE1, ADDRESSLINE2 "
                "from PATIENT order by NAME");
  for (auto _ : state) {
    int rows = 0;
    q.Open();
    for (; !q.Eof(); q.Next()) rows += q.GetString(2).empty() ? 0 : 1;
    q.Close();
    benchmark::DoNotOptimize(rows);
  }
}

std::string Sized(const char* name, int patients) {
  return std::string(name) + "_" + (patients >= 1000 ? std::to_string(patients / 1000) + "k" : std::to_string(patients));
}

void Register(const char* name, void (*fn)(benchmark::State&, int), int patients,
              benchmark::TimeUnit unit = benchmark::kMillisecond) {
  benchmark::RegisterBenchmark(Sized(name, patients).c_str(), [fn, patients](benchmark::State& state) {
    fn(state, patients);
  })->Unit(unit);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // CI's quick run makes archives of 1,000 and 2,000 patients in seconds.
  const int small = z8bench::QuickRun() ? 1000 : 10000;
  const int large = z8bench::QuickRun() ? 2000 : 100000;
  for (int patients : {small, large}) {
    Register("BM_FirstScreenfulReference", FirstScreenful, patients);
    Register("BM_PatientList", PatientList, patients);
    Register("BM_OpenArchiveWindow", OpenArchiveWindow, patients);
    Register("BM_CreateArchiveWindow", CreateArchiveWindow, patients);
  }
  Register("BM_ChangeCheck", ChangeCheckFolded, large, benchmark::kMicrosecond);
  Register("BM_ChangeCheck50Unfolded", ChangeCheckUnfolded, large, benchmark::kMicrosecond);
  Register("BM_ChangeCheckAfter5000Saves", ChangeCheckAfterSaves, large, benchmark::kMicrosecond);
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double open10k = reporter.MedianMs("BM_OpenArchiveWindow_10k");
  z8bench::PrintTable(
      reporter,
      {{"patient list alone, 10,000 patients", "BM_PatientList_10k", "first screenful by name, plain select",
        "BM_FirstScreenfulReference_10k", 150, 0},
       {"patient list alone, 100,000 patients", "BM_PatientList_100k", "first screenful by name, plain select",
        "BM_FirstScreenfulReference_100k", 150, 0},
       {"archive command to first paint, 10,000", "BM_OpenArchiveWindow_10k", "first screenful by name, plain select",
        "BM_FirstScreenfulReference_10k", 150, 0},
       {"archive command to first paint, 100,000", "BM_OpenArchiveWindow_100k",
        "first screenful by name, plain select", "BM_FirstScreenfulReference_100k", 150, 0},
       {"making the window at start-up, 10,000", "BM_CreateArchiveWindow_10k", "first screenful by name, plain select",
        "BM_FirstScreenfulReference_10k", 150, 0},
       {"making the window at start-up, 100,000", "BM_CreateArchiveWindow_100k",
        "first screenful by name, plain select", "BM_FirstScreenfulReference_100k", 150, 0}});
  const double check = reporter.MedianMs("BM_ChangeCheck_100k");
  const double checkUnfolded = reporter.MedianMs("BM_ChangeCheck50Unfolded_100k");
  const double checkAfterSaves = reporter.MedianMs("BM_ChangeCheckAfter5000Saves_100k");
  if (check > 0)
    std::printf("change check finding nothing, 100,000 patients: %.3f ms (%.3f ms with 50 rows unfolded, %.3f ms "
                "after 5,000 saves once folded; goal well under 0.1 ms)\n",
                check, checkUnfolded, checkAfterSaves);
  const double open100k = reporter.MedianMs("BM_OpenArchiveWindow_100k");
  if (open10k > 0 && open100k > 0)
    std::printf("first paint at 100,000 / at 10,000: %.2f (goal <= 1.50, %s)\n", open100k / open10k,
                open100k <= 1.5 * open10k ? "met" : "not met");
  benchmark::Shutdown();
  for (auto& [size, reader] : readers) reader->Disconnect();
  readers.clear();
  archives.clear();
  app.reset();
  FbShutdown();
  return z8bench::ExitStatus(reporter);
}
