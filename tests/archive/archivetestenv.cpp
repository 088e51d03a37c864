#include "tests/archive/archivetestenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive/dbcreationhelper.h"
#include "platform/fbdatabase.h"

namespace fs = std::filesystem;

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

void CreateArchive(const fs::path& path) {
  DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"));
  helper.Start();
  helper.Wait();
  if (!helper.errorText.empty()) throw std::runtime_error(helper.errorText);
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

}  // namespace z8test
