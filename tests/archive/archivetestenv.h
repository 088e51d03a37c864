#pragma once
// Shared set-up of the archive tests: every test process points the embedded
// Firebird engine's lock and temporary folders into a folder of its own and
// keeps its settings there, so tests running side by side share no file.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secretstore.h"

namespace z8test {

// The folder of this test process below Z8_TEST_TMP.
const std::filesystem::path& ProcessDir();

// A fresh, empty folder for the running test; the program's settings are
// redirected into it.
std::filesystem::path TestDir();

// Creates an archive with the embedded engine and the program's creation
// script; throws std::runtime_error with the worker's error text on failure.
void CreateArchive(const std::filesystem::path& path);

// The folder holding the upgrade files that the build installs.
std::filesystem::path PatchSourceDir();

// The settings file of the running test (an INI file on this platform).
std::string SettingsFileText();

// Secrets kept in memory for a test.
class MemorySecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string& key) override;
  bool Save(const std::string& key, const std::string& secret) override;
  void Remove(const std::string& key) override;
  std::map<std::string, std::string> secrets;
};

}  // namespace z8test
