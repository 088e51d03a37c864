// Reading an archive on a server from the interface thread, whose calls into
// the client library are handed over to the program's call thread
// (ServerCallWait), each beside the same work with the calls made where they
// are asked for, in the same run: 100,000 fetches of a plain select, the
// patient list alone, the making of the archive window and its first paint,
// on an archive of 100,000 patients (the bench's own server on a loopback
// port, as the tests start it; offscreen). Goal: each within 1.1 times the
// direct call, on idle cores and with the cores busy (run it pinned beside
// busy loops for that).
//
// The archive is made on the server at the start of the run, in the
// process's temporary folder.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/servercallwait.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "bench/benchpatients.h"
#include "bench/benchrun.h"
#include "bench/benchsecrets.h"
#include "bench/benchsummary.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackserver.h"

namespace fs = std::filesystem;

namespace {

int Patients() { return z8bench::QuickRun() ? 2000 : 100000; }

// Made on first use and ended in main, before the program's statics end.
std::unique_ptr<QApplication> app;

QApplication& App() {
  static int argc = 1;
  static char arg0[] = "serverfetch_bench";
  static char* argv[] = {arg0, nullptr};
  if (!app) app = std::make_unique<QApplication>(argc, argv);
  return *app;
}

// The server, its archive of Patients() and the workstation's data module
// connected to it.
struct Server {
  Server() {
    error = server.Start(z8test::ProcessDir() / "server");
    if (!error.empty()) return;
    program = z8test::ProcessDir() / "program";
    fs::create_directories(program);
    z8bench::CopyPatchFiles(program);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((program / "settings").string()));
    SetProgramSecretStore(&secrets);
    const FBSettings settings("127.0.0.1", server.port(), (z8test::ProcessDir() / "patients.fdb").string(), "SYSDBA",
                              server.password());
    error = z8test::CreateArchiveAt(settings);
    if (!error.empty()) return;
    module = std::make_unique<TZ8DataModule>(program);
    error = module->Connect(settings);
    if (!error.empty()) return;
    z8bench::FillPatients(*module, Patients());
    module->CloseDataSets();
  }
  ~Server() {
    if (module) {
      module->CloseDataSets();
      module->Disconnect();
    }
    module.reset();
    SetProgramSecretStore(nullptr);
    server.Stop();
    std::error_code ec;
    fs::remove_all(z8test::ProcessDir(), ec);
  }
  z8test::LoopbackServer server;
  z8bench::MemorySecrets secrets;
  fs::path program;
  std::string error;
  std::unique_ptr<TZ8DataModule> module;
};

std::unique_ptr<Server> server;

TZ8DataModule* Module(benchmark::State& state) {
  if (!server) server = std::make_unique<Server>();
  if (!server->error.empty()) {
    state.SkipWithError(server->error.c_str());
    return nullptr;
  }
  return server->module.get();
}

// The interface thread's calls handed over, as the program makes them, or
// made where asked for.
enum class Calls { Direct, HandedOver };

std::unique_ptr<ServerCallWait> CallsFor(Calls calls) {
  App();
  return calls == Calls::HandedOver ? std::make_unique<ServerCallWait>() : nullptr;
}

// Every patient by a plain select: one fetch a row.
void Fetches(benchmark::State& state, Calls calls) {
  TZ8DataModule* m = Module(state);
  if (!m) return;
  const auto wait = CallsFor(calls);
  FbStatement q(m->Z8DataBase, m->TransactionRO, "select PATIENT_ID, NAME, BIRTHDATE, CITY from PATIENT");
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (q.Open(); !q.Eof(); q.Next()) rows += q.GetInt64(0) > 0 ? 1 : 0;
    q.Close();
  }
  state.counters["rows"] = double(rows);
  m->CloseDataSets();
}

// The data module reading the patient list alone (count and first page).
void PatientList(benchmark::State& state, Calls calls) {
  TZ8DataModule* m = Module(state);
  if (!m) return;
  const auto wait = CallsFor(calls);
  for (auto _ : state) {
    m->DataSetPatients.Reopen();
    benchmark::DoNotOptimize(m->DataSetPatients.RecordCount());
  }
  m->CloseDataSets();
}

// Making the window at start-up: its browse data sets opened and its layout restored.
void CreateArchiveWindow(benchmark::State& state, Calls calls) {
  TZ8DataModule* m = Module(state);
  if (!m) return;
  const auto wait = CallsFor(calls);
  for (auto _ : state) {
    m->CloseDataSets();
    auto form = std::make_unique<TArchiveECG8Form>(nullptr, m);
    benchmark::DoNotOptimize(form.get());
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
  m->CloseDataSets();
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

// The window made once, as at start-up; the archive command shows it, to the
// first paint of the patient list.
void OpenArchiveWindow(benchmark::State& state, Calls calls) {
  TZ8DataModule* m = Module(state);
  if (!m) return;
  const auto wait = CallsFor(calls);
  auto form = std::make_unique<TArchiveECG8Form>(nullptr, m);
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
  state.counters["patients"] = m->DataSetPatients.RecordCount();
  form.reset();
  m->CloseDataSets();
}

void Register(const std::string& name, void (*fn)(benchmark::State&, Calls), benchmark::TimeUnit unit) {
  for (Calls calls : {Calls::Direct, Calls::HandedOver})
    benchmark::RegisterBenchmark((name + (calls == Calls::Direct ? "_Direct" : "_HandedOver")).c_str(),
                                 [fn, calls](benchmark::State& state) { fn(state, calls); })
        ->Unit(unit);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register("BM_Fetches", Fetches, benchmark::kMillisecond);
  Register("BM_PatientList", PatientList, benchmark::kMillisecond);
  Register("BM_CreateArchiveWindow", CreateArchiveWindow, benchmark::kMillisecond);
  Register("BM_OpenArchiveWindow", OpenArchiveWindow, benchmark::kMillisecond);
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  z8bench::PrintTable(reporter, {{"every patient fetched, calls handed over", "BM_Fetches_HandedOver",
                                  "the same, calls made directly", "BM_Fetches_Direct", 0, 1.1},
                                 {"patient list alone, calls handed over", "BM_PatientList_HandedOver",
                                  "the same, calls made directly", "BM_PatientList_Direct", 0, 1.1},
                                 {"making the archive window, handed over", "BM_CreateArchiveWindow_HandedOver",
                                  "the same, calls made directly", "BM_CreateArchiveWindow_Direct", 0, 1.1},
                                 {"archive command to first paint, handed over", "BM_OpenArchiveWindow_HandedOver",
                                  "the same, calls made directly", "BM_OpenArchiveWindow_Direct", 0, 1.1}});
  std::printf("(%d patients on the bench's loopback server)\n", Patients());
  benchmark::Shutdown();
  server.reset();
  app.reset();
  FbShutdown();
  return z8bench::ExitStatus(reporter);
}
