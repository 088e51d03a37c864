#pragma once
// The tests' scratch folders below Z8_TEST_TMP. Each test process has a
// folder of its own, named by its process id, so that two runs of one test
// program from one build tree (a run by hand beside ctest, say) never remove
// each other's files; the process removes that folder, and only that one,
// when it ends. A process that was killed or aborted cannot: its folder holds
// an owner file that the process keeps locked (flock) for as long as it runs,
// and a process making its own folder removes those whose lock is free. The
// lock, not the process id, decides: a later process may run under the id.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace z8test {

// The kinds of per-process folders below the tests' folder: `kind`-<pid>.
inline constexpr const char* kProcessFolderKinds[] = {"scratch", "archive"};

// The owner file of a per-process folder, locked while its process runs.
inline constexpr char kProcessFolderOwner[] = ".owner";

// The process id a per-process folder's name gives, 0 if it is none.
inline pid_t ProcessOfFolder(const std::string& name) {
  for (const char* kind : kProcessFolderKinds) {
    const std::string prefix = std::string(kind) + "-";
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    const std::string digits = name.substr(prefix.size());
    for (char c : digits)
      if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    return digits.size() < 10 ? static_cast<pid_t>(std::stol(digits)) : 0;
  }
  return 0;
}

// Removes the per-process folders below `root` whose process no longer runs:
// those whose owner file's lock is free, and those without an owner file (of
// a process that made none) whose process id runs nothing.
inline void RemoveFoldersOfEndedProcesses(const std::filesystem::path& root) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const pid_t pid = ProcessOfFolder(entry.path().filename().string());
    if (pid <= 0 || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    const std::filesystem::path owner = entry.path() / kProcessFolderOwner;
    const int fd = ::open(owner.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // No owner file: a folder made before owner files were, or one whose
      // process is between making it and putting its locked owner file in.
      if (errno == ENOENT && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
      continue;
    }
    // Removed while the lock is held, so that no other sweep takes a folder
    // a process is making anew meanwhile for its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(entry.path(), ec);
    ::close(fd);
  }
}

// A folder of this process's own below `root`, `kind`-<pid>, made with its
// owner file locked, after the folders of ended processes are removed; removed
// with its files when the object goes (not by a child forked from the process).
class ProcessFolder {
 public:
  explicit ProcessFolder(const std::string& kind, const std::filesystem::path& root = Z8_TEST_TMP)
      : pid_(::getpid()), dir_(root / (kind + "-" + std::to_string(pid_))) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    // A folder of this name left by an ended process under the same id goes too.
    RemoveFoldersOfEndedProcesses(root);
    std::filesystem::create_directories(dir_, ec);
    // The owner file appears under its name already locked: a sweep that
    // found it unlocked would take the folder of a process still making it.
    const std::filesystem::path making = dir_ / (std::string(kProcessFolderOwner) + ".making");
    lock_ = ::open(making.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0)
      std::filesystem::rename(making, dir_ / kProcessFolderOwner, ec);
  }
  ~ProcessFolder() {
    // A child forked from this process that ends leaves its parent's folder be.
    if (::getpid() != pid_) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (lock_ >= 0) ::close(lock_);
  }
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t pid_;
  std::filesystem::path dir_;
  int lock_ = -1;
};

// This process's own scratch folder.
inline const std::filesystem::path& ProcessScratchFolder() {
  static const ProcessFolder scratch("scratch");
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
