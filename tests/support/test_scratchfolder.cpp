// The per-process folders below the tests' folder: those of a process that
// was killed are removed by the next process that makes its own, those of a
// running process never, whatever process id a later process runs under.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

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

TEST_F(ProcessFolderTest, TheFolderOfAKilledProcessGoesThatOfARunningOneStays) {
  FolderOwner running(root_);
  FolderOwner killed(root_);
  ASSERT_TRUE(running.Made());
  ASSERT_TRUE(killed.Made());
  const fs::path killedDir = killed.Dir(root_);
  killed.Kill();
  ASSERT_TRUE(fs::exists(killedDir / "left.txt")) << "the killed process removed its folder itself";
  {
    ProcessFolder next("scratch", root_);
    EXPECT_FALSE(fs::exists(killedDir)) << "the killed process's folder stayed";
    EXPECT_TRUE(fs::exists(running.Dir(root_) / "left.txt")) << "a running process's folder was removed";
    EXPECT_TRUE(fs::exists(next.dir() / kProcessFolderOwner));
  }
  const fs::path runningDir = running.Dir(root_);
  running.Kill();
  RemoveFoldersOfEndedProcesses(root_);
  EXPECT_FALSE(fs::exists(runningDir)) << "its folder stayed once it was killed";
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
