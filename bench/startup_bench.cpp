// The program's start on a large archive: from starting the program to its
// main window shown, with the archive of 100,000 patients that the archive
// window bench keeps in the build folder (run that bench first). Each start is
// a process of its own, as a user's is: this program starts itself again in
// the role of the program (RunZelmora8 with the embedded engine, offscreen,
// settings and locks in a folder of its own), which says when its main window
// shows and ends. The role begins as the program's main does, with its first
// step (TerminationSignals::Install, the client library's first call among
// it), whose own time is printed beside each start. Prints each start and
// their median. Goal: 1 s.
//
//   startup_bench [archive] [starts]

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/mainecgunit8.h"
#include "app/startup.h"
#include "archive/fbsettings.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "bench/benchsecrets.h"
#include "platform/secretstore.h"
#include "platform/terminationsignals.h"

namespace fs = std::filesystem;

namespace {

using z8bench::MemorySecrets;

// The program itself, on `archive`, in `folder`; writes "shown" and the ms of
// main's first step to `out` once its main window is up, then ends.
int RunProgram(const std::string& archive, const fs::path& folder, int out) {
  // The environment the program is started in, as a system's would be.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("FIREBIRD_LOCK", (folder / "lock").c_str(), 1);
  ::setenv("FIREBIRD_TMP", (folder / "tmp").c_str(), 1);
  // As the program's main: first of all.
  const auto firstStepFrom = std::chrono::steady_clock::now();
  TerminationSignals::Install();
  const double firstStepMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStepFrom).count();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((folder / "settings").string()));
  MemorySecrets secrets;
  SetProgramSecretStore(&secrets);
  {
    TRegIniView ini(QString::fromUtf8("Software\\Zelmora\\Zelmora8\\"));
    FBSettings("", 3050, archive, "SYSDBA", "masterkey").Write(ini, CurrentDbSection(), &secrets);
  }
  int argc = 1;
  char arg0[] = "Zelmora8";
  char* argv[] = {arg0, nullptr};
  Z8Application app(argc, argv);
  StartupOptions options;
  options.instanceKey = QStringLiteral("z8-startup-bench-%1").arg(::getpid());
  options.lockFolder = QString::fromStdString((folder / "run").string());
  options.whenRunning = [out, firstStepMs](TMainECGForm8& main) {
    if (main.isVisible()) {
      char shown[48];
      const int length = std::snprintf(shown, sizeof shown, "shown %.2f\n", firstStepMs);
      [[maybe_unused]] const auto written = ::write(out, shown, static_cast<std::size_t>(length));
    }
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  };
  const int status = RunZelmora8(options);
  FbShutdown();
  return status;
}

std::string KeptArchive() {
  std::string found;
  const fs::path dir = Z8_BENCH_DATA_DIR;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("archivewindow-100000-") && name.ends_with(".fdb")) found = e.path().string();
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--program")
    return RunProgram(argv[2], argv[3], std::atoi(argv[4]));

  const std::string archive = argc > 1 ? argv[1] : KeptArchive();
  const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (archive.empty() || !fs::exists(archive)) {
    std::fprintf(stderr, "no archive of 100,000 patients: run bench/archivewindow_bench first\n");
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < starts; ++i) {
    const fs::path folder = fs::temp_directory_path() / ("z8-startup-bench-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(i));
    fs::remove_all(folder);
    for (const char* sub : {"lock", "tmp", "settings", "run"}) fs::create_directories(folder / sub);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeEnds[0]);
      const std::string fd = std::to_string(pipeEnds[1]);
      ::execl("/proc/self/exe", argv[0], "--program", archive.c_str(), folder.c_str(), fd.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(pipeEnds[1]);
    char line[48] = {};
    const bool shown = ::read(pipeEnds[0], line, sizeof line - 1) > 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(folder);
    if (!shown) {
      std::fprintf(stderr, "start %d: the main window did not show\n", i + 1);
      return 1;
    }
    std::printf("start %d: main window shown after %.0f ms (main's first step %.2f ms)\n", i + 1, ms,
                std::atof(line + std::strlen("shown ")));
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  const double median = times.size() % 2 ? times[times.size() / 2]
                                         : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
  // The goal speaks of the archive of 100,000 patients; another one given
  // (CI's small one) is named instead and judged by nothing.
  if (argc > 1)
    std::printf("program start to main window, %s: median %.0f ms of %d\n", archive.c_str(), median, starts);
  else
    std::printf("program start to main window, 100,000 patients: median %.0f ms of %d (goal <= 1000 ms, %s)\n",
                median, starts, median <= 1000 ? "met" : "not met");
  return 0;
}
