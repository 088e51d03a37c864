/*
 * Runs archive tests on the embedded engine so that a blocked call ends the test program instead
 * of hanging it. Files lie in one folder per process, with a folder per test inside it. A watch
 * thread, started by the first step, sleeps until the earliest deadline among the EngineStep
 * objects alive and aborts the process when one has passed. It shares one locked StepWatch with
 * the code that starts and ends child processes, so that an abort also kills the children. Further
 * helpers connect such children, keep the engine busy and detect commits.
 */
#include "tests/archive/archivetestenv.h"

#include "tests/support/scratchfolder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "archive/dbcreationhelper.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"

namespace fs = std::filesystem;

extern "C" char** environ;

// The Firebird client and engine keep a few process-wide allocations (character
// conversion handles, plugin tables) until the process ends; they are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfbclient.so\nleak:libEngine12.so\nleak:libfbintl.so\n";
}

namespace z8test {
namespace {

// The folder TestDir prepared last. While it is empty, the next TestDir call wipes and recreates
// its folder; SettingsFileText reads below it.
fs::path currentTestDir;

using Clock = std::chrono::steady_clock;

// The steps of this process on the engine under way, and the children it
// started that have not been waited for: what the watch thread looks after.
struct StepWatch {
  std::mutex lock;
  std::condition_variable changed;
  struct Step {
    Clock::time_point deadline;
    std::chrono::seconds bound;
    std::string what;
    bool engine = true;  // a step on the engine, else one of the test's own
  };
  std::map<std::uint64_t, Step> steps;
  std::uint64_t nextId = 0;
  std::set<int> children;
  bool watching = false;
};

// Never destroyed: the watch thread may still wait on it while the process ends.
StepWatch& Watch() {
  static StepWatch* const watch = new StepWatch;
  return *watch;
}

// Called with the lock held and never gives it back. As StartChildProcess starts and records a
// child under the same lock, no child can slip in between the killing and the abort.
[[noreturn]] void EngineStopped(StepWatch& watch, const StepWatch::Step& step) {
  if (step.engine)
    std::fprintf(stderr,
                 "\nThe engine stopped answering: %s has not ended after %lld s. The test process is aborted "
                 "(a call blocked in the engine cannot be cut) and its children are killed.\n",
                 step.what.c_str(), static_cast<long long>(step.bound.count()));
  else
    std::fprintf(stderr,
                 "\nFAILED: %s has not ended after %lld s. The test process is aborted (the step cannot be cut) "
                 "and its children are killed.\n",
                 step.what.c_str(), static_cast<long long>(step.bound.count()));
  std::fflush(stderr);
  // Only those still children of this process: a number already waited for
  // may belong to another process by now.
  for (int pid : watch.children)
    if (::waitpid(pid, nullptr, WNOHANG) == 0) ::kill(pid, SIGKILL);
  std::abort();
}

// Sleeps without a limit while there is no step, otherwise until the earliest deadline. Each
// wake-up, spurious or not, starts over and looks for the earliest step again, since a step may
// have been added or ended meanwhile.
void WatchSteps() {
  StepWatch& watch = Watch();
  std::unique_lock<std::mutex> held(watch.lock);
  for (;;) {
    if (watch.steps.empty()) {
      watch.changed.wait(held);
      continue;
    }
    const auto first = std::min_element(watch.steps.begin(), watch.steps.end(), [](const auto& a, const auto& b) {
      return a.second.deadline < b.second.deadline;
    });
    if (Clock::now() >= first->second.deadline) EngineStopped(watch, first->second);
    // A copy: the step may end, and its entry go, while this waits.
    const Clock::time_point deadline = first->second.deadline;
    watch.changed.wait_until(held, deadline);
  }
}

class ArchiveEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path& dir = ProcessDir();
    fs::create_directories(dir / "lock");
    fs::create_directories(dir / "tmp");
    // Read by the client library when it starts, which is after this point.
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    {
      EngineStep step("the engine's shutdown at the end of the test program");
      FbShutdown();
    }
    // A run that failed keeps its folder (the server's log, the archive) for
    // a person to read: the folder itself moves it away at the process's end.
    if (TestsFailed()) return;
    std::error_code ec;
    fs::remove_all(ProcessDir(), ec);
  }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ArchiveEnvironment);

// A test run again (--gtest_repeat, as a test that kills a process is run
// many times) starts in a fresh folder as well.
class FreshFolderEachRun : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { currentTestDir.clear(); }
};

[[maybe_unused]] const bool freshFolders = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolderEachRun);
  return true;
}();

}  // namespace

const fs::path& ProcessDir() {
  // Kept until the process ends; the environment's tear-down removes its files before.
  static const ProcessFolder dir("archive");
  return dir.dir();
}

// The first call in a test empties the folder and later calls return it as it is, so SetUp and the
// test body can both ask for it. A parameterised test's slashes become underscores:
// Inst/Suite.Works/0 gives the folder Inst_Suite.Works_0.
fs::path TestDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-test";
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = ProcessDir() / name;
  if (dir != currentTestDir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "settings");
    // Settings objects made before this keep their old path, so a test must call TestDir before
    // the code under test opens its settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((dir / "settings").string()));
    currentTestDir = dir;
  }
  return dir;
}

std::string CreateArchiveAt(const FBSettings& settings) {
  DbCreationHelper helper(settings);
  helper.Start();
  helper.Wait();
  return helper.errorText;
}

void CreateArchive(const fs::path& path) {
  const std::string error = CreateArchiveAt(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"));
  if (!error.empty()) throw std::runtime_error(error);
}

fs::path PatchSourceDir() { return fs::path(Z8_PATCH_DIR); }

std::string SettingsFileText() {
  std::ifstream in(currentTestDir / "settings" / "Zelmora" / "Zelmora8.conf");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> MemorySecretStore::Load(const std::string& key) {
  auto it = secrets.find(key);
  if (it == secrets.end()) return std::nullopt;
  return it->second;
}

bool MemorySecretStore::Save(const std::string& key, const std::string& secret) {
  secrets[key] = secret;
  return true;
}

void MemorySecretStore::Remove(const std::string& key) { secrets.erase(key); }

EnvironmentWithLockFolder::EnvironmentWithLockFolder(const fs::path& lockFolder) {
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("FIREBIRD_LOCK=", 0) != 0) variables_.emplace_back(*e);
  variables_.push_back("FIREBIRD_LOCK=" + lockFolder.string());
  // Pointers are taken only when variables_ is complete: growing the vector can move its strings
  // and leave earlier pointers dangling. The null that follows marks the end of the list for
  // posix_spawn.
  for (std::string& v : variables_) pointers_.push_back(v.data());
  pointers_.push_back(nullptr);
}

// Starts args[0] with its output on a pipe and, when input is not empty, that text on its standard
// input. Without engineLock the child gets a numbered lock folder of its own, which
// EndChildProcess removes; a folder passed by the caller is left alone. Throws when a pipe or the
// child cannot be made.
ChildProcess StartChildProcess(const std::vector<std::string>& args, const std::string& input,
                               const fs::path& engineLock) {
  ChildProcess child;
  fs::path lockFolder = engineLock;
  if (lockFolder.empty()) {
    static std::atomic<int> made{0};
    child.engineLock = ProcessDir() / "child-engines" / std::to_string(++made);
    fs::remove_all(child.engineLock);
    fs::create_directories(child.engineLock);
    lockFolder = child.engineLock;
  }
  EnvironmentWithLockFolder environment(lockFolder);

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  int in[2] = {-1, -1};
  if (!input.empty() && ::pipe(in) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The child must close its copy of the write end, or it would never see the end of its input.
  if (in[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = 0;
  {
    // Registered before a watch could look: a process aborted by the watch
    // leaves no child behind to hold the test runner's output open.
    StepWatch& watch = Watch();
    std::lock_guard<std::mutex> held(watch.lock);
    rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.Pointers());
    if (rc == 0) watch.children.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (in[0] >= 0) {
    ::close(in[0]);
    // Small enough for the pipe's buffer: written whole without the child reading.
    if (rc == 0) {
      [[maybe_unused]] const ssize_t written = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
  }
  if (rc != 0) {
    ::close(fds[0]);
    if (!child.engineLock.empty()) fs::remove_all(child.engineLock);
    throw std::runtime_error("cannot start " + args[0]);
  }
  child.pid = pid;
  child.out = ::fdopen(fds[0], "r");
  return child;
}

// Returns nothing in two cases: when the time is up, which sets silent, and when the output ends
// or reading fails, which does not. A line already in pending is returned even with no time left;
// a last piece without a line feed stays in pending. It reads the descriptor directly, so
// child.out must not be read through stdio as well.
std::optional<std::string> NextLine(ChildProcess& child, std::chrono::milliseconds bound) {
  const Clock::time_point end = Clock::now() + bound;
  for (;;) {
    const std::size_t eol = child.pending.find('\n');
    if (eol != std::string::npos) {
      std::string line = child.pending.substr(0, eol);
      child.pending.erase(0, eol + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      child.silent = true;
      return std::nullopt;
    }
    pollfd p{::fileno(child.out), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    child.pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// Gives the child until the bound to end by itself, looking every 5 ms, then kills it and sets
// silent. The result is the raw wait status, to be read with WIFEXITED and its like. A second call
// finds pid -1 and no stream and returns 0.
int EndChildProcess(ChildProcess& child, std::chrono::milliseconds bound) {
  int status = 0;
  if (child.pid > 0) {
    const Clock::time_point end = Clock::now() + bound;
    pid_t ended = 0;
    while ((ended = ::waitpid(child.pid, &status, WNOHANG)) == 0 && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
      child.silent = true;
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    StepWatch& watch = Watch();
    std::lock_guard<std::mutex> held(watch.lock);
    watch.children.erase(child.pid);
    child.pid = -1;
  }
  if (child.out) std::fclose(child.out);
  child.out = nullptr;
  if (!child.engineLock.empty()) {
    std::error_code ec;
    fs::remove_all(child.engineLock, ec);
  }
  return status;
}

namespace {

std::uint64_t WatchStep(std::string what, std::chrono::seconds bound, bool engine) {
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    what += std::string(" in ") + info->test_suite_name() + "." + info->name();
  StepWatch& watch = Watch();
  std::lock_guard<std::mutex> held(watch.lock);
  if (!watch.watching) {
    std::thread(WatchSteps).detach();
    watch.watching = true;
  }
  const std::uint64_t id = ++watch.nextId;
  watch.steps[id] = {Clock::now() + bound, bound, std::move(what), engine};
  // Wakes the watch thread, as this step's deadline may come before the one it is waiting for.
  watch.changed.notify_all();
  return id;
}

void EndStep(std::uint64_t id) {
  StepWatch& watch = Watch();
  std::lock_guard<std::mutex> held(watch.lock);
  watch.steps.erase(id);
  watch.changed.notify_all();
}

}  // namespace

EngineStep::EngineStep(std::string what, std::chrono::seconds bound, Of of)
    : id_(WatchStep(std::move(what), bound, of == Of::Engine)) {}

EngineStep::~EngineStep() { EndStep(id_); }

bool ConnectChild(TZ8DataModule& module, const std::string& archive, const std::string& settingsFolder,
                  bool sayAttached) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settingsFolder));
  // Static, because the program's secret store still points to it after this function returns.
  static MemorySecretStore secrets;
  SetProgramSecretStore(&secrets);
  std::atomic<bool> connectEnded{false};
  std::thread attachWatch;
  // Connect may go on to upgrade the archive after attaching, so a second thread looks for the
  // attach every 200 microseconds and reports it while Connect is still running. connectEnded lets
  // it stop when no attach was made, and then nothing is printed.
  if (sayAttached) {
    attachWatch = std::thread([&] {
      while (!module.Z8DataBase.Connected() && !connectEnded)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (!module.Z8DataBase.Connected()) return;
      std::printf("attached\n");
      std::fflush(stdout);
    });
  }
  const std::string error = module.Connect(FBSettings("", 3050, archive, "SYSDBA", "masterkey"));
  connectEnded = true;
  // Joined before the next output, so "attached" comes before "ready".
  if (attachWatch.joinable()) attachWatch.join();
  if (!error.empty()) {
    std::fprintf(stderr, "connect: %s\n", error.c_str());
    return false;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return true;
}

// Counts entries with missing or surplus rows; 0 means each stored entry is whole. An entry with
// METHOD 1 needs 12 REFPOINTS, 12 P_WAVE and 8 SIGNAL rows, any other needs one of each, so 12, 12
// and 7 is counted.
const char kIncompleteEntriesSql[] =
    "select count(*) from EXAMINATION_ENTRY EN where "
    "(select count(*) from REFPOINTS R where R.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID) <> "
    "iif(EN.METHOD = 1, 12, 1) or "
    "(select count(*) from P_WAVE W where W.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID) <> "
    "iif(EN.METHOD = 1, 12, 1) or "
    "(select count(*) from SIGNAL S where S.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID) <> "
    "iif(EN.METHOD = 1, 8, 1)";

// Holds the engine in a loop inside one statement for about ms milliseconds and returns how many
// turns it made. The cast of 'now' reads the clock again on each turn, and suspend hands out the
// single row.
std::int64_t RunBusy(FbDatabase& db, int ms) {
  FbTransaction tr(db, FbTransactionKind::ReadCommitted);
  tr.Start();
  FbStatement busy(db, tr,
                   "execute block returns (TURNS bigint) as\n"
                   "declare started timestamp;\n"
                   "begin\n"
                   "  started = cast('now' as timestamp);\n"
                   "  TURNS = 0;\n"
                   "  while (datediff(millisecond from started to cast('now' as timestamp)) < " +
                       std::to_string(ms) +
                       ") do\n"
                       "    TURNS = TURNS + 1;\n"
                       "  suspend;\n"
                       "end");
  busy.Open();
  const std::int64_t turns = busy.GetInt64("TURNS");
  busy.Close();
  tr.Commit();
  return turns;
}

namespace {
constexpr int kCommitsUnknown = -1;
}  // namespace

// The transaction stays open for the object's whole life; being read committed, it sees commits
// made by others each time the statement is opened anew. Selecting from RDB$DATABASE, which has
// exactly one row, gives a row even when COMMITS_MADE is empty.
CommitWatch::CommitWatch(const std::filesystem::path& archive) : db_(std::make_unique<FbDatabase>()) {
  db_->Attach(archive.string(), "SYSDBA", "masterkey");
  committed_ = std::make_unique<FbTransaction>(*db_, FbTransactionKind::ReadCommitted);
  committed_->Start();
  number_ = std::make_unique<FbStatement>(
      *db_, *committed_,
      "select coalesce((select N from COMMITS_MADE), " + std::to_string(kCommitsUnknown) + ") from RDB$DATABASE");
}

// Released in reverse order of making: the statement, its transaction, then the connection. An
// exception must not leave a destructor, as it would end the process.
CommitWatch::~CommitWatch() {
  number_.reset();
  try {
    committed_->Commit();
    db_->Detach();
  } catch (const std::exception&) {
    // The test's own failure says more; the archive goes with its folder.
  }
}

int CommitWatch::CommitsMade() {
  number_->Open();
  const int n = number_->GetInt(0);
  number_->Close();
  return n;
}

// True when the number changed while read ran, for example from 7 to 8. 7 and 7 gives false, and
// so does an unknown number on either side, so -1 and 3 is not taken for a commit.
bool CommitWatch::MetACommit(const std::function<void()>& read) {
  const int before = CommitsMade();
  read();
  const int after = CommitsMade();
  return before != kCommitsUnknown && after != kCommitsUnknown && after != before;
}

}  // namespace z8test
