#pragma once
// The tests' scratch folders below Z8_TEST_TMP. Each test process has a
// folder of its own, named by its process id, so that two runs of one test
// program from one build tree (a run by hand beside ctest, say) never remove
// each other's files; the process removes that folder, and only that one,
// when it ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace z8test {

class ProcessScratch {
 public:
  ProcessScratch() : pid_(::getpid()), dir_(std::filesystem::path(Z8_TEST_TMP) / ("scratch-" + std::to_string(pid_))) {}
  ~ProcessScratch() {
    // A child forked from this process that ends leaves its parent's folder be.
    if (::getpid() != pid_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ProcessScratch(const ProcessScratch&) = delete;
  ProcessScratch& operator=(const ProcessScratch&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t pid_;
  std::filesystem::path dir_;
};

// This process's own scratch folder (not made until a folder below it is).
inline const std::filesystem::path& ProcessScratchFolder() {
  static const ProcessScratch scratch;
  return scratch.dir();
}

// `area` below this process's scratch folder, emptied and made.
inline std::filesystem::path FreshScratchFolder(const std::filesystem::path& area) {
  const std::filesystem::path dir = ProcessScratchFolder() / area;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The running test's name as a folder's: "Suite.Test", a parameterised
// test's slashes made underscores.
inline std::string RunningTestFolderName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-test";
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace z8test

// A fresh folder for the running test: `area`/<Suite.Test> below this
// process's scratch folder.
inline std::filesystem::path FreshTestFolder(const std::string& area) {
  return z8test::FreshScratchFolder(std::filesystem::path(area) / z8test::RunningTestFolderName());
}
