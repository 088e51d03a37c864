// The per-process folders below the tests' folder: those of a process that
// was killed, or whose tests failed, are kept below kept/ for a person to
// read (by the next process that makes its own, or by the failed process
// itself), the last few only; those of a running process are never touched,
// whatever process id a later process runs under.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratchfolder.h"

namespace z8test {
namespace {

namespace fs = std::filesystem;

// A process that makes its folder below `root`, says so through a pipe and
// waits to be killed, as a test process is killed or aborts.
class FolderOwner {
 public:
  explicit FolderOwner(const fs::path& root) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ProcessFolder folder("scratch", root);
      std::ofstream(folder.dir() / "left.txt") << "a file of the test";
      [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    made_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~FolderOwner() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Made() const { return made_; }
  fs::path Dir(const fs::path& root) const { return root / ("scratch-" + std::to_string(pid_)); }

 private:
  pid_t pid_ = -1;
  bool made_ = false;
};

class ProcessFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(Z8_TEST_TMP) / ("process-folders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// The folders kept below `root`, by their names.
std::vector<std::string> Kept(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / kKeptFolder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST_F(ProcessFolderTest, TheFolderOfAKilledProcessIsKeptThatOfARunningOneStays) {
  FolderOwner running(root_);
  FolderOwner killed(root_);
  ASSERT_TRUE(running.Made());
  ASSERT_TRUE(killed.Made());
  const fs::path killedDir = killed.Dir(root_);
  killed.Kill();
  ASSERT_TRUE(fs::exists(killedDir / "left.txt")) << "the killed process removed its folder itself";
  {
    ProcessFolder next("scratch", root_);
    EXPECT_FALSE(fs::exists(killedDir)) << "the killed process's folder stayed where the next run sweeps";
    const std::vector<std::string> kept = Kept(root_);
    ASSERT_EQ(kept.size(), 1u) << "the killed process's folder was not kept";
    EXPECT_TRUE(EndsWith(kept[0], killedDir.filename().string())) << kept[0];
    EXPECT_TRUE(fs::exists(root_ / kKeptFolder / kept[0] / "left.txt")) << "its files were not kept";
    EXPECT_TRUE(fs::exists(running.Dir(root_) / "left.txt")) << "a running process's folder was removed";
    EXPECT_TRUE(fs::exists(next.dir() / kProcessFolderOwner));
  }
  const fs::path runningDir = running.Dir(root_);
  running.Kill();
  RemoveFoldersOfEndedProcesses(root_);
  EXPECT_FALSE(fs::exists(runningDir)) << "its folder stayed once it was killed";
  EXPECT_EQ(Kept(root_).size(), 2u) << "its folder was not kept once it was killed";
}

// A process whose tests failed keeps its own folder at its end; one whose
// tests passed removes it.
TEST_F(ProcessFolderTest, AFailedRunKeepsItsFolderAPassedOneRemovesIt) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "passed");
    const pid_t child = ::fork();
    if (child == 0) {
      {
        ProcessFolder folder("archive", root_);
        std::ofstream(folder.dir() / "server.log") << "the server's words";
        if (fails) {
          // The child's own failure, said where nobody reads it.
          std::freopen("/dev/null", "w", stdout);
          ADD_FAILURE() << "a failure of the child's test";
        }
      }
      std::_Exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(fs::exists(root_ / ("archive-" + std::to_string(child))));
    const std::vector<std::string> kept = Kept(root_);
    const bool keptIt = std::any_of(kept.begin(), kept.end(), [&](const std::string& name) {
      return EndsWith(name, "archive-" + std::to_string(child)) &&
             fs::exists(root_ / kKeptFolder / name / "server.log");
    });
    EXPECT_EQ(keptIt, fails);
  }
}

// Kept folders are bounded: the newest few, and a number of bytes beside the
// newest, so that runs failing again and again do not fill the disk.
TEST_F(ProcessFolderTest, OnlyTheNewestKeptFoldersStay) {
  struct Case {
    const char* what;
    std::size_t runs;
    std::uintmax_t bytes;
    std::size_t stay;
  };
  const Case cases[] = {{"bounded by their number", 3, std::uintmax_t(1) << 30, 3},
                        {"bounded by their bytes", 100, 2500, 2},
                        {"the newest stays, however large", 100, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / kKeptFolder);
    for (int i = 0; i < 6; ++i) {
      const fs::path dir = root_ / ("scratch-" + std::to_string(100 + i));
      fs::create_directories(dir);
      std::ofstream(dir / "log") << std::string(1000, 'x');
      // Older ones first, as later runs keep later folders.
      fs::rename(KeepFolder(root_, dir, c.runs, c.bytes),
                 root_ / kKeptFolder / ("2000010" + std::to_string(i) + "-scratch-" + std::to_string(100 + i)));
    }
    const std::vector<std::string> kept = Kept(root_);
    ASSERT_EQ(kept.size(), c.stay);
    EXPECT_TRUE(EndsWith(kept.back(), "scratch-105")) << "the newest was not kept";
  }
}

// Left folders that the name alone cannot judge: the lock decides where there
// is an owner file, the process id only where there is none.
TEST_F(ProcessFolderTest, AFolderIsJudgedByItsOwnersLockNotByItsProcessId) {
  struct Case {
    const char* what;
    std::string name;
    bool ownerFile;  // an owner file nobody locks
    bool removed;
  };
  // A process id that runs nothing: a child's, reaped.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string running = std::to_string(::getppid());
  const Case cases[] = {
      {"an ended process's, its id run by another process now", "scratch-" + running, true, true},
      {"an ended process's archive folder", "archive-" + std::to_string(ended), true, true},
      {"without an owner file, its process ended", "scratch-" + std::to_string(ended), false, true},
      {"without an owner file, its process id running", "archive-" + running, false, false},
      {"not of a process", "lost-server-template", true, false},
      {"a kind's name without an id", "scratch-x1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(root_ / c.name);
    std::ofstream(root_ / c.name / "left.txt") << "x";
    if (c.ownerFile) std::ofstream(root_ / c.name / kProcessFolderOwner) << "";
  }
  RemoveFoldersOfEndedProcesses(root_);
  for (const Case& c : cases) EXPECT_EQ(!fs::exists(root_ / c.name), c.removed) << c.what;
}

}  // namespace
}  // namespace z8test
