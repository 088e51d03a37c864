// Peak memory of the exchange file's import, which must not grow with the
// number of examinations the file gets refused:
//
//   ImportPeakMemory/refused/20    a 20-MB file of one patient whose every
//   ImportPeakMemory/refused/100   examination is refused (a small examination
//                                  with markup inside its comment)
//   ImportPeakMemory/valid/100     a 100-MB file of one patient whose every
//                                  examination (a 10-second 12-lead entry and a
//                                  1-minute single-lead entry) is stored
//
// The files are made at the start in a temporary folder: the valid one from an
// examination stored in an archive of its own and exported, its examination
// repeated a second apart; the refused ones from the same patient card.
//
// How the memory is measured: every import runs in a process of its own (this
// program started again with --import-child), so nothing the benchmark holds
// and nothing an earlier import left counts. The child creates an empty
// archive with the embedded engine and connects to it, then resets its peak
// resident set (writing 5 to /proc/self/clear_refs), imports the file and reads
// the peak back (VmHWM of /proc/self/status). `peak_MB` is that peak: the
// resident set the process needed while it imported, the program and the
// engine's cache included; `start_MB` is the resident set when the import
// began, so `peak_MB - start_MB` is what the import itself took. The time shown
// is the import's own (manual time). A table at the end sets the peaks side by
// side: the all-refused import's goal is no more than the valid one's.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/dbcreationhelper.h"
#include "archive/derivedleads.h"
#include "archive/z8datamodule.h"
#include "bench/benchrun.h"
#include "bench/benchsecrets.h"
#include "bench/benchsummary.h"
#include "exchange/exchangeformat.h"
#include "exchange/z8export.h"
#include "exchange/z8import.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMB = 1024 * 1024;

// An empty archive of the embedded engine in `folder`, connected; the engine's
// lock and temporary files and the settings stay in that folder.
struct Archive {
  explicit Archive(const fs::path& folder) : dir(folder) {
    for (const char* sub : {"lock", "tmp", "settings"}) fs::create_directories(dir / sub);
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((dir / "settings").string()));
    SetProgramSecretStore(&secrets);
    z8bench::CopyPatchFiles(dir);
    const FBSettings settings("", 3050, (dir / "archive.fdb").string(), "SYSDBA", "masterkey");
    DbCreationHelper helper(settings);
    helper.Start();
    helper.Wait();
    if (!helper.errorText.empty()) throw std::runtime_error(helper.errorText);
    module = std::make_unique<TZ8DataModule>(dir);
    const std::string error = module->Connect(settings);
    if (!error.empty()) throw std::runtime_error(error);
  }
  ~Archive() {
    module->CloseDataSets();
    module->Disconnect();
    module.reset();
    FbShutdown();
    SetProgramSecretStore(nullptr);
  }

  fs::path dir;
  z8bench::MemorySecrets secrets;
  std::unique_ptr<TZ8DataModule> module;
};

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM"); -1 when missing.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// The child: imports `file` into a fresh archive in `folder` and writes on its
// standard output the resident set at the start of the import, its peak during
// the import (kB), the import's seconds and what the summary counted.
int ImportChild(const fs::path& folder, const fs::path& file) {
  try {
    Archive archive(folder);
    const long startKb = StatusKb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto started = std::chrono::steady_clock::now();
    Z8Import import(archive.module.get());
    import.Import(file.string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peakKb = StatusKb("VmHWM");
    const z8::exchange::ImportSummary& s = import.Summary();
    if (s.stopped) std::fprintf(stderr, "%s\n", z8::exchange::SummaryText(s).c_str());
    std::printf("%ld %ld %.6f %d %d %d %d %zu\n", startKb, peakKb, seconds, s.examinationsStored,
                s.examinationsRefused, s.patientsSkipped, s.stopped ? 1 : 0, s.leftOut.size());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import child: %s\n", e.what());
    return 1;
  }
}

struct ChildResult {
  long startKb = 0, peakKb = 0;
  double seconds = 0;
  int stored = 0, refused = 0, skipped = 0, stopped = 0;
  std::size_t leftOutKept = 0;
};

// Runs this program again as an import child on `file` and waits for its end.
ChildResult RunImportChild(const fs::path& folder, const fs::path& file) {
  fs::remove_all(folder);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--import-child", folder.string(), file.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("cannot start the import child: ") + std::strerror(spawned));
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(folder);
  ChildResult r;
  std::istringstream in(text);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !(in >> r.startKb >> r.peakKb >> r.seconds >> r.stored >> r.refused >> r.skipped >> r.stopped >> r.leftOutKept))
    throw std::runtime_error("the import child failed: " + text);
  return r;
}

// ---- The files ---------------------------------------------------------------------

// A wave of `count` samples at 1000 Hz with a beat a second.
std::vector<std::int32_t> Wave(std::size_t count, int seed) {
  std::vector<std::int32_t> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = double(i % 1000);
    v[i] = std::int32_t(900 * std::exp(-(t - 300) * (t - 300) / 200.0) + 120 * std::sin(0.0063 * double(i) * seed));
  }
  return v;
}

std::unique_ptr<Examination> MakeExamination(int patientId, double when) {
  auto exam = std::make_unique<Examination>();
  exam->patient.id = patientId;
  exam->leadSystem = 'S';
  exam->creationDate = when;
  ExaminationEntry* e12 = exam->AddEntry();
  e12->kind = EntryKindLeads12;
  e12->creationDate = when;
  for (int lead = 0; lead < 12; ++lead) {
    if (lead < 2 || lead > 5) e12->GetSignal(lead)->samples = Wave(10000, lead + 1);
    std::vector<RefPoint> marks;
    for (int kind = 0; kind < 7; ++kind) marks.emplace_back(kind, 100 + 40 * kind, 0, 0, 0);
    e12->GetQRSData(lead)->complexes.push_back(marks);
    e12->data8.GetPWave(lead)->lead = lead;
  }
  CalcDerivedLeads(exam.get());
  ExaminationEntry* e1 = exam->AddEntry();
  e1->kind = EntryKindSingleLead;
  e1->creationDate = when + z8::EncodeTime(0, 1, 0);
  e1->GetSignal(0)->samples = Wave(60000, 3);
  e1->GetQRSData(0)->complexes.push_back({RefPoint(RP_PBeg, 10, 0, 0, 0), RefPoint(RP_TEnd, 500, 0, 0, 0)});
  return exam;
}

struct Files {
  fs::path valid, refused20, refused100;
};

void Write(const fs::path& file, const std::string& head, const std::string& tail,
           std::uintmax_t bytes, const std::function<std::string(int)>& examination) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << head;
  std::uintmax_t written = head.size() + tail.size();
  for (int i = 0; written < bytes; ++i) {
    const std::string e = examination(i);
    out << e;
    written += e.size();
  }
  out << tail;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The template is one patient with one examination exported from an archive of
// its own; the files repeat its examination or put small refused ones in its place.
Files MakeFiles(const fs::path& folder) {
  const fs::path exported = folder / "exported.xml";
  const double when = z8::EncodeDate(2025, 3, 4) + z8::EncodeTime(8, 0, 0);
  {
    Archive source(folder / "source");
    Patient p;
    p.name = "Константинопольская Александра Владимировна";
    p.sex = 'F';
    p.birthDate = z8::EncodeDate(1958, 6, 21);
    p.address.city = "Нижний Новгород";
    source.module->AddPatient(p, false);
    auto exam = MakeExamination(p.id, when);
    source.module->StoreNewExamination(*exam);
    Z8Export exporter(source.module.get(), exported.string());
    exporter.ExportPatient(p.id);
  }
  fs::remove_all(folder / "source");
  std::ifstream in(exported, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t first = text.find("<Examination>");
  const std::size_t last = text.rfind("</Examination>");
  if (first == std::string::npos || last == std::string::npos) throw std::runtime_error("no examination exported");
  const std::size_t end = last + std::strlen("</Examination>");
  const std::string head = text.substr(0, first), block = text.substr(first, end - first), tail = text.substr(end);
  // The examination's own creation time is the first of its block.
  const std::string stamp = "<creationDate>" + z8::exchange::DateTimeText(when) + "</creationDate>";
  const std::size_t at = block.find(stamp);
  if (at == std::string::npos) throw std::runtime_error("no creation time in " + stamp);

  Files files{folder / "valid-100.xml", folder / "refused-20.xml", folder / "refused-100.xml"};
  // CI's quick run imports files of a twentieth of the size.
  const std::uintmax_t scale = z8bench::QuickRun() ? kMB / 20 : kMB;
  // A second apart: the import takes each for an examination of its own.
  Write(files.valid, head, tail, 100 * scale, [&](int i) {
    const double t = when + z8::EncodeTime(i / 3600, i / 60 % 60, i % 60);
    return block.substr(0, at) + "<creationDate>" + z8::exchange::DateTimeText(t) + "</creationDate>" +
           block.substr(at + stamp.size());
  });
  // On the one line of the export, as the examinations it writes.
  const std::string refused = "<Examination><comment><b/></comment></Examination>";
  Write(files.refused20, head, tail, 20 * scale, [&](int) { return refused; });
  Write(files.refused100, head, tail, 100 * scale, [&](int) { return refused; });
  fs::remove(exported);
  return files;
}

fs::path WorkFolder() {
  static const fs::path folder = fs::temp_directory_path() / ("z8-import-memory-bench-" + std::to_string(::getpid()));
  return folder;
}

void BM_ImportPeakMemory(benchmark::State& state, const fs::path& file) {
  ChildResult r;
  for (auto _ : state) {
    r = RunImportChild(WorkFolder() / "child", file);
    state.SetIterationTime(r.seconds);
  }
  if (r.stopped) state.SkipWithError("the import stopped before the end of the file");
  state.counters["file_MB"] = double(fs::file_size(file)) / double(kMB);
  state.counters["start_MB"] = double(r.startKb) / 1024;
  state.counters["peak_MB"] = double(r.peakKb) / 1024;
  state.counters["stored"] = r.stored;
  state.counters["refused"] = r.refused;
  state.counters["kept_in_summary"] = double(r.leftOutKept);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0) return ImportChild(argv[2], argv[3]);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const fs::path folder = WorkFolder();
  fs::remove_all(folder);
  fs::create_directories(folder);
  Files files;
  try {
    files = MakeFiles(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the files could not be made: %s\n", e.what());
    fs::remove_all(folder);
    return 1;
  }
  const std::pair<const char*, fs::path> cases[] = {{"ImportPeakMemory/refused/20", files.refused20},
                                                    {"ImportPeakMemory/refused/100", files.refused100},
                                                    {"ImportPeakMemory/valid/100", files.valid}};
  for (const auto& [name, file] : cases) {
    benchmark::RegisterBenchmark(name, [file](benchmark::State& s) { BM_ImportPeakMemory(s, file); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-30s %12s %12s %14s\n", "import", "refused", "peak (MB)", "of it the import");
  for (const auto& [name, file] : cases) {
    const double peak = reporter.Counter(name, "peak_MB");
    if (peak < 0) continue;
    std::printf("%-30s %12.0f %12.1f %14.1f\n", name, reporter.Counter(name, "refused"), peak,
                peak - reporter.Counter(name, "start_MB"));
  }
  const double refusedPeak = reporter.Counter("ImportPeakMemory/refused/100", "peak_MB");
  const double validPeak = reporter.Counter("ImportPeakMemory/valid/100", "peak_MB");
  if (refusedPeak >= 0 && validPeak >= 0)
    std::printf("goal: the all-refused 100-MB file's peak <= the valid 100-MB file's (%s)\n",
                refusedPeak <= validPeak ? "met" : "not met");
  benchmark::Shutdown();
  fs::remove_all(folder);
  return z8bench::ExitStatus(reporter);
}
