// Time of the exchange file's export and import against storing the same
// examinations through the archive API, on archives of the embedded engine in
// a temporary folder. The examinations are those of the round-trip test: two
// patients, one with a measured 10-second 12-lead entry (ludb-002) and a
// 2-minute single-lead entry (mitdb-100), one with a synthetic 'A' examination.
//
//   StoreThroughArchiveApi  both patients with their examinations stored by
//                           AddPatient, AddExamination and AddExaminationEntry
//   Export                  both patients written to the exchange file
//   Import                  that file read into the archive (duplicate check
//                           without a dialog: every run stores new patients)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "archive/z8datamodule.h"
#include "exchange/z8export.h"
#include "exchange/z8import.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"
#include "tests/archive/archivetestenv.h"
#include "tests/exchange/exchangesamples.h"

namespace fs = std::filesystem;

namespace {

struct Archives {
  Archives() {
    const fs::path& dir = z8test::ProcessDir();
    fs::create_directories(dir / "lock");
    fs::create_directories(dir / "tmp");
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
    folder = z8test::TestDir();
    SetProgramSecretStore(&secrets);
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.4.sql", folder / "patch.8.4.sql");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.5.sql", folder / "patch.8.5.sql");
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.6.sql", folder / "patch.8.6.sql");
    source = Open("source.fdb");
    target = Open("target.fdb");
    samples = z8test::MakeExchangeSamples(Z8_DATA_DIR);
    z8test::StoreExchangeSamples(*source, samples);
    file = folder / "export.xml";
  }
  ~Archives() {
    for (auto* m : {source.get(), target.get()}) {
      m->CloseDataSets();
      m->Disconnect();
    }
    source.reset();
    target.reset();
    FbShutdown();
    SetProgramSecretStore(nullptr);
    std::error_code ec;
    fs::remove_all(z8test::ProcessDir(), ec);
  }
  std::unique_ptr<TZ8DataModule> Open(const char* name) {
    z8test::CreateArchive(folder / name);
    auto m = std::make_unique<TZ8DataModule>(folder);
    std::string error = m->Connect(FBSettings("", 3050, (folder / name).string(), "SYSDBA", "masterkey"));
    if (!error.empty()) throw std::runtime_error(error);
    return m;
  }
  std::vector<int> Ids() const { return {samples.patients[0].id, samples.patients[1].id}; }

  z8test::MemorySecretStore secrets;
  fs::path folder;
  fs::path file;
  std::unique_ptr<TZ8DataModule> source;
  std::unique_ptr<TZ8DataModule> target;
  z8test::ExchangeSamples samples;
};

std::unique_ptr<Archives> archives;

Archives& TheArchives() {
  if (!archives) archives = std::make_unique<Archives>();
  return *archives;
}

void BM_StoreThroughArchiveApi(benchmark::State& state) {
  Archives& a = TheArchives();
  z8test::ExchangeSamples copy = z8test::MakeExchangeSamples(Z8_DATA_DIR);
  for (auto _ : state) z8test::StoreExchangeSamples(*a.target, copy);
}

void BM_Export(benchmark::State& state) {
  Archives& a = TheArchives();
  for (auto _ : state) {
    Z8Export exporter(a.source.get(), a.file.string());
    for (int id : a.Ids()) exporter.ExportPatient(id);
  }
  state.counters["file_bytes"] = double(fs::file_size(a.file));
}

void BM_Import(benchmark::State& state) {
  Archives& a = TheArchives();
  if (!fs::exists(a.file)) {
    Z8Export exporter(a.source.get(), a.file.string());
    for (int id : a.Ids()) exporter.ExportPatient(id);
  }
  for (auto _ : state) {
    Z8Import import(a.target.get());
    import.Import(a.file.string());
    if (!import.Summary().complete) state.SkipWithError("the import did not complete");
  }
}

}  // namespace

BENCHMARK(BM_StoreThroughArchiveApi)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  if (!z8test::ExchangeRecordingsPresent(Z8_DATA_DIR)) {
    std::fprintf(stderr, "recordings not found in %s\n", Z8_DATA_DIR);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  archives.reset();
  return 0;
}
