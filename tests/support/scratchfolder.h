#pragma once
// The tests' scratch folders below Z8_TEST_TMP. Each test process has a
// folder of its own, named by its process id, so that two runs of one test
// program from one build tree (a run by hand beside ctest, say) never remove
// each other's files; the process removes that folder, and only that one,
// when it ends with every test passed. A run that failed keeps it for a
// person to read (the server's log, the archive): it is moved below kept/.
// So is the folder of a process that was killed or aborted, which cannot move
// it itself: its folder holds an owner file that the process keeps locked
// (flock) for as long as it runs, and a process making its own folder moves
// those whose lock is free. The lock, not the process id, decides: a later
// process may run under the id. kept/ holds the last kKeptRuns runs, and
// kKeptBytes at most beside the newest, so that a disk (or CI's folder in
// memory) does not fill.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// Where the folders of failed and killed runs are kept below the tests' folder.
inline constexpr char kKeptFolder[] = "kept";
inline constexpr std::size_t kKeptRuns = 8;
inline constexpr std::uintmax_t kKeptBytes = std::uintmax_t(1) << 30;

inline std::uintmax_t BytesBelow(const std::filesystem::path& dir) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) bytes += it->file_size(ec);
  return bytes;
}

// Moves `dir`, a per-process folder below `root`, to root/kept/ under a name
// that begins with the moment it was kept, and removes the oldest kept folders
// beyond the bounds; where it now lies (empty when it could not be moved).
inline std::filesystem::path KeepFolder(const std::filesystem::path& root, const std::filesystem::path& dir,
                                        std::size_t keptRuns = kKeptRuns, std::uintmax_t keptBytes = kKeptBytes) {
  std::error_code ec;
  const std::filesystem::path kept = root / kKeptFolder;
  std::filesystem::create_directories(kept, ec);
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S-", &local);
  const std::filesystem::path to = kept / (stamp + dir.filename().string());
  std::filesystem::rename(dir, to, ec);
  if (ec) return {};
  // Oldest first by name; the one kept now is never removed here.
  std::vector<std::filesystem::path> runs;
  for (const auto& entry : std::filesystem::directory_iterator(kept, ec))
    if (entry.path() != to) runs.push_back(entry.path());
  std::sort(runs.begin(), runs.end());
  std::uintmax_t bytes = BytesBelow(to);
  std::vector<std::uintmax_t> sizes;
  for (const auto& run : runs) bytes += sizes.emplace_back(BytesBelow(run));
  for (std::size_t i = 0; i < runs.size() && (runs.size() - i + 1 > keptRuns || bytes > keptBytes); ++i) {
    std::filesystem::remove_all(runs[i], ec);
    bytes -= sizes[i];
  }
  return to;
}

// Whether this process's tests failed so far.
inline bool TestsFailed() { return ::testing::UnitTest::GetInstance()->Failed(); }

// Moves the per-process folders below `root` whose process no longer runs to
// root/kept/ (KeepFolder): those whose owner file's lock is free, and those
// without an owner file (of a process that made none) whose process id runs
// nothing. A process that ended with its tests passed removed its own.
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
      if (errno == ENOENT && ::kill(pid, 0) != 0 && errno == ESRCH) KeepFolder(root, entry.path());
      continue;
    }
    // Moved while the lock is held, so that no other sweep takes a folder
    // a process is making anew meanwhile for its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) KeepFolder(root, entry.path());
    ::close(fd);
  }
}

// A folder of this process's own below `root`, `kind`-<pid>, made with its
// owner file locked, after the folders of ended processes are kept; removed
// with its files when the object goes (not by a child forked from the
// process), or kept when a test of the process failed.
class ProcessFolder {
 public:
  explicit ProcessFolder(const std::string& kind, const std::filesystem::path& root = Z8_TEST_TMP)
      : pid_(::getpid()), root_(root), dir_(root / (kind + "-" + std::to_string(pid_))) {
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
    if (TestsFailed()) {
      const std::filesystem::path kept = KeepFolder(root_, dir_);
      if (!kept.empty()) std::fprintf(stderr, "The folder of this failed run is kept: %s\n", kept.c_str());
    } else {
      std::filesystem::remove_all(dir_, ec);
    }
    if (lock_ >= 0) ::close(lock_);
  }
  ProcessFolder(const ProcessFolder&) = delete;
  ProcessFolder& operator=(const ProcessFolder&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  pid_t pid_;
  std::filesystem::path root_;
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
