#pragma once
// Shared set-up of the archive tests: every test process points the embedded
// Firebird engine's lock and temporary folders into a folder of its own and
// keeps its settings there, so tests running side by side share no file.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/fbsettings.h"
#include "platform/secretstore.h"

class FbDatabase;
class FbStatement;
class FbTransaction;

class TZ8DataModule;

namespace z8test {

// The folder of this test process below Z8_TEST_TMP.
const std::filesystem::path& ProcessDir();

// A fresh, empty folder for the running test; the program's settings are
// redirected into it.
std::filesystem::path TestDir();

// Creates an archive with the embedded engine and the program's creation
// script; throws std::runtime_error with the worker's error text on failure.
void CreateArchive(const std::filesystem::path& path);

// Creates the archive `settings` name, on a server or with the embedded
// engine; the creation's error text, empty when the archive was made.
std::string CreateArchiveAt(const FBSettings& settings);

// The folder holding the upgrade files that the build installs.
std::filesystem::path PatchSourceDir();

// The settings file of the running test (an INI file on this platform).
std::string SettingsFileText();

// How long a test waits for one step of the engine (an attach, an upgrade, a
// check of the archive, a child's report that it connected) before it takes
// the engine as one that stopped answering: far beyond what a step takes on a
// loaded 2-core machine under the sanitizers, far below the test runner's
// time-out.
inline constexpr std::chrono::seconds kEngineBound{120};

// A child process of a kill test and the read end of its standard output.
// Each child has an engine lock folder of its own unless told to share one,
// as a process started after a crash has: a child killed while its engine
// held a lock in the shared memory of that folder leaves it held there, and
// any other process that mapped it (this test process, a later child) would
// wait on it forever.
struct ChildProcess {
  int pid = -1;
  std::FILE* out = nullptr;
  std::filesystem::path engineLock;  // made for the child (empty: the caller's), removed by EndChildProcess
  std::string pending;               // read past the last line NextLine gave
  bool silent = false;               // a bound of NextLine or EndChildProcess ran out
};
// This process's environment with the engine's lock folder `lockFolder` in
// place of its own, for a child the test starts with execve: `Pointers()` is
// the array execve takes, valid while the object lives.
class EnvironmentWithLockFolder {
 public:
  explicit EnvironmentWithLockFolder(const std::filesystem::path& lockFolder);
  char* const* Pointers() { return pointers_.data(); }

 private:
  std::vector<std::string> variables_;
  std::vector<char*> pointers_;
};

// Starts `args[0]` with the arguments after it and this process's environment,
// the engine's lock folder `engineLock` in place of this process's (empty: a
// new one of its own); throws std::runtime_error when it cannot. `input` is
// what the child reads on its standard input (a password that must not stand
// on a command line, say), then the input ends.
ChildProcess StartChildProcess(const std::vector<std::string>& args, const std::string& input = {},
                               const std::filesystem::path& engineLock = {});

// The child's next line of output, without its end; nullopt when the output
// ended, or when `bound` ran out first (`silent` is then set). Reads the
// output descriptor itself: not to be mixed with reads of `out`.
std::optional<std::string> NextLine(ChildProcess& child, std::chrono::milliseconds bound);

// Waits for the child's end, closes its output and removes the engine lock
// folder it was given; the wait status. A child still running after
// `bound` is killed, and `silent` set.
int EndChildProcess(ChildProcess& child, std::chrono::milliseconds bound = kEngineBound);

// A step of this test process on the engine that must end within `bound`.
// Past it the engine is taken as stopped: the process says on its standard
// error which step of which test it waited for, kills the children it
// started and aborts, so that the test fails there with that sentence rather
// than at the test runner's time-out (a call blocked in the engine cannot be
// cut otherwise). A step of the test's own (`of` Test) is watched the same
// way, and named as the test's rather than the engine's.
class EngineStep {
 public:
  enum class Of { Engine, Test };
  explicit EngineStep(std::string what, std::chrono::seconds bound = kEngineBound, Of of = Of::Engine);
  ~EngineStep();
  EngineStep(const EngineStep&) = delete;
  EngineStep& operator=(const EngineStep&) = delete;

 private:
  std::uint64_t id_;
};

// A step of the test's own that nothing can cut once it hangs (a start of the
// program waiting in the test's own thread, say): an EngineStep of the test.
class BoundedStep : public EngineStep {
 public:
  BoundedStep(std::string what, std::chrono::seconds bound) : EngineStep(std::move(what), bound, Of::Test) {}
};

// The start of a child program of a kill test: its settings in
// `settingsFolder`, secrets in memory, `module` connected to `archive`, and
// "ready" written on its standard output. With `sayAttached`, "attached" is
// written before it as soon as the connection's attach is made (the work of
// the connection after it is then under way). False, after telling on
// standard error, when the connection fails.
bool ConnectChild(TZ8DataModule& module, const std::string& archive, const std::string& settingsFolder,
                  bool sayAttached = false);

// The entries of an archive that lack a row of their marks, P waves or signals
// (a 12-lead entry of lead system 'S': 12, 12 and 8 rows; a single-lead entry
// one of each), as a select of their number.
extern const char kIncompleteEntriesSql[];

// Secrets kept in memory for a test.
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string& key) override;
  bool Save(const std::string& key, const std::string& secret) override;
  void Remove(const std::string& key) override;
  std::map<std::string, std::string> secrets;
};

// Runs a statement on `db` that keeps the server busy for `ms` of its own
// clock, read afresh at every turn of its loop: a long call on a server that
// answers. Returns its turns.
std::int64_t RunBusy(FbDatabase& db, int ms);

// Whether a read met another connection's commits: the writer adds one to the
// one row of the test's table COMMITS_MADE (N integer) with each commit, and
// the number is read committed, on a connection of its own, just before and
// just after the read. The engine may pass over that row while a commit
// replaces it: the number is then read as unknown (from the one row of
// RDB$DATABASE, which nobody changes), and the read is not taken for one that
// met a commit.
class CommitWatch {
 public:
  explicit CommitWatch(const std::filesystem::path& archive);
  ~CommitWatch();
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;
  // Runs `read`; whether a commit was seen to come during it.
  bool MetACommit(const std::function<void()>& read);

 private:
  int CommitsMade();
  std::unique_ptr<FbDatabase> db_;
  std::unique_ptr<FbTransaction> committed_;
  std::unique_ptr<FbStatement> number_;
};

}  // namespace z8test
