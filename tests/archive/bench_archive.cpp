// Speed of the archive's two slow moments: creating a new archive (empty
// database, then the creation script) and connecting the data module to an
// existing archive (attach, version check). Embedded engine, local disk.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QSettings>
#include <cstdlib>
#include <filesystem>

#include "archive/dbcreationhelper.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"

namespace fs = std::filesystem;

namespace {

// main sets up one folder per process, runs the registered benchmarks, then shuts the engine down
// and deletes the folder. Both benchmarks make archives with a creation helper that is started and
// then waited for. The connection benchmark also lays out a program folder of patch files and an
// archive, and hands the program a secret store that finds nothing and keeps nothing, so no stored
// secret plays a part.
class NoSecrets : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool Save(const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&) override {}
};

// The static's initialiser runs on the first call alone, so later calls just return the same path.
fs::path BenchDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("z8-archive-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "lock");
    fs::create_directories(d / "settings");
    ::setenv("FIREBIRD_LOCK", (d / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (d / "lock").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((d / "settings").string()));
    return d;
  }();
  return dir;
}

void CreateArchive(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    // Ten iterations use new0.fdb to new9.fdb, each deleted off the clock.
    fs::path path = BenchDir() / ("new" + std::to_string(n++) + ".fdb");
    DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "x"));
    helper.Start();
    helper.Wait();
    if (!helper.errorText.empty()) state.SkipWithError(helper.errorText.c_str());
    state.PauseTiming();
    fs::remove(path);
    state.ResumeTiming();
  }
}
BENCHMARK(CreateArchive)->Unit(benchmark::kMillisecond)->Iterations(10);

void ConnectToExistingArchive(benchmark::State& state) {
  fs::path program = BenchDir() / "program";
  fs::create_directories(program / "DB");
  fs::copy_file(fs::path(Z8_PATCH_DIR) / "patch.8.4.sql", program / "patch.8.4.sql",
                fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(Z8_PATCH_DIR) / "patch.8.5.sql", program / "patch.8.5.sql",
                fs::copy_options::overwrite_existing);
  fs::copy_file(fs::path(Z8_PATCH_DIR) / "patch.8.6.sql", program / "patch.8.6.sql",
                fs::copy_options::overwrite_existing);
  // A repeated run finds the last run's archive here; removing it lets creation start afresh, and
  // a missing file is no error.
  fs::remove(program / "DB" / "Zelmora-8.FDB");
  DbCreationHelper helper(FBSettings("", 3050, (program / "DB" / "Zelmora-8.FDB").string(), "SYSDBA", "x"));
  helper.Start();
  helper.Wait();
  NoSecrets secrets;
  SetProgramSecretStore(&secrets);
  TZ8DataModule module(program);
  // Done before the loop, so that the upgrade stays out of the measured times.
  module.Connect(FBSettings());  // the first connection upgrades
  module.Disconnect();
  for (auto _ : state) {
    std::string error = module.Connect(FBSettings());
    if (!error.empty()) state.SkipWithError(error.c_str());
    state.PauseTiming();
    // Each timed Connect must start from a closed connection; closing it is not counted.
    module.Disconnect();
    state.ResumeTiming();
  }
  // The store is a local of this function, so the program must let go of it before it is
  // destroyed.
  SetProgramSecretStore(nullptr);
}
BENCHMARK(ConnectToExistingArchive)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  // Called before anything else so that the engine's folders and the settings path are redirected
  // before either is used.
  BenchDir();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The engine's lock folder lies inside the folder deleted next, so the engine ends first.
  FbShutdown();
  fs::remove_all(BenchDir());
}
