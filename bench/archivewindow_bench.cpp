// Opening the archive window on a large archive: from the main window's
// archive command to the first paint of the patient list (the showing of the
// window made at start-up: the lists read anew, the last patient found, the
// list painted), and the making of the window at start-up, on an archive of
// 10,000 patients, each with one
// examination of a 12-lead and a single-lead entry (embedded engine, offscreen).
// Goal: 300 ms to the first paint. The reference is the data module reading
// the patient list alone.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "archive/dbcreationhelper.h"
#include "archive/z8datamodule.h"
#include "bench/benchsummary.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"

namespace fs = std::filesystem;

namespace {

class MemorySecrets : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string& key) override {
    auto it = secrets_.find(key);
    return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool Save(const std::string& key, const std::string& secret) override {
    secrets_[key] = secret;
    return true;
  }
  void Remove(const std::string& key) override { secrets_.erase(key); }

 private:
  std::map<std::string, std::string> secrets_;
};

QApplication& App() {
  static int argc = 1;
  static char arg0[] = "archivewindow_bench";
  static char* argv[] = {arg0, nullptr};
  static QApplication app(argc, argv);
  return app;
}

struct Archive {
  explicit Archive(int patients) {
    dir = fs::temp_directory_path() / ("z8-archivewindow-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const char* sub : {"lock", "tmp", "settings"}) fs::create_directories(dir / sub);
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((dir / "settings").string()));
    SetProgramSecretStore(&secrets);
    fs::copy_file(fs::path(Z8_PATCH_DIR) / "patch.8.4.sql", dir / "patch.8.4.sql");
    const fs::path file = dir / "bench.fdb";
    FBSettings settings("", 3050, file.string(), "SYSDBA", "masterkey");
    DbCreationHelper helper(settings);
    helper.Start();
    helper.Wait();
    if (!helper.errorText.empty()) throw std::runtime_error(helper.errorText);
    module = std::make_unique<TZ8DataModule>(dir);
    const std::string error = module->Connect(settings);
    if (!error.empty()) throw std::runtime_error(error);
    Fill(patients);
    module->CloseDataSets();
  }
  ~Archive() {
    module->CloseDataSets();
    module->Disconnect();
    module.reset();
    FbShutdown();
    SetProgramSecretStore(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The patients are made by the engine itself: one statement, one transaction.
  void Fill(int count) {
    module->ExecuteStatement(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE pid INTEGER; DECLARE eid INTEGER; BEGIN "
        "WHILE (i < " + std::to_string(count) + ") DO BEGIN "
        "SELECT PATIENT_ID FROM \"spAddPatient1\"(CAST(100000 + :i AS VARCHAR(16)), "
        "DECODE(MOD(:i, 8), 0, 'Ivanov', 1, 'Petrova', 2, 'Sidorov', 3, 'Kuznetsova', 4, 'Smirnov', 5, 'Popova', "
        "6, 'Volkov', 'Sokolova') || ' Patient ' || :i, IIF(MOD(:i, 2) = 1, 'F', 'M'), "
        "DATEADD(MOD(:i, 25000) DAY TO DATE '1930-01-01'), 'RU', 'Samara', 'Leninskaya ' || MOD(:i, 200), "
        "'', '', '', '', '', '') INTO :pid; "
        "eid = GEN_ID(GEN_EXAMINATION_ID, 1); "
        "INSERT INTO EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) VALUES (:eid, :pid, 'S'); "
        "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
        "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 1); "
        "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
        "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 2); "
        "i = i + 1; END END");
  }

  fs::path dir;
  MemorySecrets secrets;
  std::unique_ptr<TZ8DataModule> module;
};

std::unique_ptr<Archive> archive;

Archive& TheArchive() {
  if (!archive) archive = std::make_unique<Archive>(10000);
  return *archive;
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
void BM_OpenArchiveWindow(benchmark::State& state) {
  App();
  TZ8DataModule& m = *TheArchive().module;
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
}

// Making the window at start-up: its browse data sets opened and its layout restored.
void BM_CreateArchiveWindow(benchmark::State& state) {
  App();
  TZ8DataModule& m = *TheArchive().module;
  for (auto _ : state) {
    m.CloseDataSets();
    auto form = std::make_unique<TArchiveECG8Form>(nullptr, &m);
    benchmark::DoNotOptimize(form.get());
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
}

void BM_PatientListReference(benchmark::State& state) {
  TZ8DataModule& m = *TheArchive().module;
  for (auto _ : state) {
    m.DataSetPatients.Reopen();
    benchmark::DoNotOptimize(m.DataSetPatients.RecordCount());
  }
}

}  // namespace

BENCHMARK(BM_PatientListReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenArchiveWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateArchiveWindow)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  z8bench::PrintTable(reporter, {{"open the archive window on 10,000 patients", "BM_OpenArchiveWindow",
                                  "the patient list read alone", "BM_PatientListReference", 300, 0}});
  benchmark::Shutdown();
  archive.reset();
  return 0;
}
