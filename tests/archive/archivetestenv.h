#pragma once
// Shared set-up of the archive tests: every test process points the embedded
// Firebird engine's lock and temporary folders into a folder of its own and
// keeps its settings there, so tests running side by side share no file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/fbsettings.h"
#include "platform/secretstore.h"

class FbDatabase;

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

// A child process of a kill test and the read end of its standard output.
struct ChildProcess {
  int pid = -1;
  std::FILE* out = nullptr;
};
// Starts `args[0]` with the arguments after it and this process's environment
// (the engine's folders included); throws std::runtime_error when it cannot.
// `input` is what the child reads on its standard input (a password that must
// not stand on a command line, say), then the input ends.
ChildProcess StartChildProcess(const std::vector<std::string>& args, const std::string& input = {});

// The start of a child program of a kill test: its settings in
// `settingsFolder`, secrets in memory, `module` connected to `archive`, and
// "ready" written on its standard output. False, after telling on standard
// error, when the connection fails.
bool ConnectChild(TZ8DataModule& module, const std::string& archive, const std::string& settingsFolder);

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

}  // namespace z8test
