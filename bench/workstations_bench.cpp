// Eight workstations connecting at once to one archive on a server (a server
// of the bench's own on a loopback port, as the tests start it). Each is a
// process of its own, as a practice's workstations are: this program starts
// itself again in the role of a workstation, which connects its data module
// (its guard's own connection beside it, as the program's), says how long its
// Connect took, waits for the word to end, ends its connection and ends. A
// round's figure is the mean of its eight connects (manual time).
//
//   workstations_bench [benchmark options]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "bench/benchrun.h"
#include "bench/benchsecrets.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackserver.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorkstations = 8;

// The workstation: connects, writes its milliseconds to `out`, and ends its
// connection once its standard input ends.
int RunWorkstation(const fs::path& folder, const std::string& server, int port, const std::string& file,
                   const std::string& password) {
  // Settings of its own, as a workstation's are.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((folder / ("settings-" + std::to_string(::getpid()))).string()));
  z8bench::MemorySecrets secrets;
  SetProgramSecretStore(&secrets);
  int status = 0;
  {
    TZ8DataModule module(folder);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = module.Connect(FBSettings(server, port, file, "SYSDBA", password));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (error.empty()) {
      std::printf("%.3f\n", ms);
    } else {
      std::printf("error %s\n", error.c_str());
      status = 1;
    }
    std::fflush(stdout);
    // The others connect while this one stays: all eight are connected at the end.
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    module.Disconnect();
  }
  FbShutdown();
  SetProgramSecretStore(nullptr);
  return status;
}

struct Server {
  Server() {
    error = server.Start(z8test::ProcessDir() / "server");
    if (!error.empty()) return;
    program = z8test::ProcessDir() / "program";
    fs::create_directories(program);
    z8bench::CopyPatchFiles(program);
    file = (z8test::ProcessDir() / "workstations.fdb").string();
    error = z8test::CreateArchiveAt(FBSettings("127.0.0.1", server.port(), file, "SYSDBA", server.password()));
    if (!error.empty()) return;
    // The archive's upgrade once, not in the rounds.
    z8bench::MemorySecrets secrets;
    SetProgramSecretStore(&secrets);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((program / "settings").string()));
    {
      TZ8DataModule module(program);
      error = module.Connect(FBSettings("127.0.0.1", server.port(), file, "SYSDBA", server.password()));
      module.Disconnect();
    }
    SetProgramSecretStore(nullptr);
  }
  ~Server() {
    server.Stop();
    std::error_code ec;
    fs::remove_all(z8test::ProcessDir(), ec);
  }
  z8test::LoopbackServer server;
  fs::path program;
  std::string file;
  std::string error;
};

std::string self;

struct Child {
  pid_t pid = 0;
  FILE* out = nullptr;
  int in = -1;
};

Child StartWorkstation(const Server& s) {
  int toChild[2], fromChild[2];
  // Not inherited by the workstations started after this one: each sees its
  // standard input end when the bench closes it.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    const std::string port = std::to_string(s.server.port());
    const std::string program = s.program.string();
    ::execl(self.c_str(), self.c_str(), "--workstation", program.c_str(), "127.0.0.1", port.c_str(), s.file.c_str(),
            s.server.password().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  return {pid, ::fdopen(fromChild[0], "r"), toChild[1]};
}

void BM_EightWorkstationsConnectAtOnce(benchmark::State& state) {
  static Server s;
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    std::vector<Child> children;
    for (int i = 0; i < kWorkstations; ++i) children.push_back(StartWorkstation(s));
    double sum = 0;
    int connected = 0;
    std::string failure;
    for (Child& c : children) {
      char line[512] = {};
      if (c.out && std::fgets(line, sizeof line, c.out)) {
        const std::string text(line);
        if (text.rfind("error", 0) == 0)
          failure = text;
        else {
          sum += std::atof(line);
          ++connected;
        }
      }
    }
    for (Child& c : children) {
      if (c.in >= 0) ::close(c.in);
      if (c.out) std::fclose(c.out);
      int status = 0;
      if (c.pid > 0) ::waitpid(c.pid, &status, 0);
    }
    if (connected != kWorkstations) {
      state.SkipWithError(("a workstation did not connect: " + failure).c_str());
      return;
    }
    state.SetIterationTime(sum / connected / 1000.0);
  }
}
BENCHMARK(BM_EightWorkstationsConnectAtOnce)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  self = fs::canonical("/proc/self/exe").string();
  if (argc == 7 && std::string(argv[1]) == "--workstation")
    return RunWorkstation(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  FbShutdown();
  return 0;
}
