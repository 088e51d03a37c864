#include "tests/archive/archivetestenv.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <QSettings>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

fs::path currentTestDir;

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
    FbShutdown();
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
  static const fs::path dir = fs::path(Z8_TEST_TMP) / ("archive-" + std::to_string(::getpid()));
  return dir;
}

fs::path TestDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-test";
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir = ProcessDir() / name;
  if (dir != currentTestDir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "settings");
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

ChildProcess StartChildProcess(const std::vector<std::string>& args, const std::string& input) {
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
  if (in[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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
    throw std::runtime_error("cannot start " + args[0]);
  }
  return {pid, ::fdopen(fds[0], "r")};
}

bool ConnectChild(TZ8DataModule& module, const std::string& archive, const std::string& settingsFolder) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settingsFolder));
  static MemorySecretStore secrets;
  SetProgramSecretStore(&secrets);
  const std::string error = module.Connect(FBSettings("", 3050, archive, "SYSDBA", "masterkey"));
  if (!error.empty()) {
    std::fprintf(stderr, "connect: %s\n", error.c_str());
    return false;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return true;
}

const char kIncompleteEntriesSql[] =
    "select count(*) from EXAMINATION_ENTRY EN where "
    "(select count(*) from REFPOINTS R where R.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID) <> "
    "iif(EN.METHOD = 1, 12, 1) or "
    "(select count(*) from P_WAVE W where W.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID) <> "
    "iif(EN.METHOD = 1, 12, 1) or "
    "(select count(*) from SIGNAL S where S.EXAMINATION_ENTRY_ID = EN.EXAMINATION_ENTRY_ID) <> "
    "iif(EN.METHOD = 1, 8, 1)";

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

}  // namespace z8test
