// A test program whose tests stand for the runs testenv.sh bounds: one that
// passes, one that fails, one that tells the bound it was given, and one that
// hangs in a thread's wait with child processes that wait too, as a test
// hangs with its servers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

TEST(Wrapped, Passes) { SUCCEED(); }

TEST(Wrapped, Fails) { ADD_FAILURE() << "as asked"; }

// Waits far past the wrapper's bound that its check sets; ctest's own
// timeout ends it otherwise.
void WaitsForGood() {
  std::mutex lock;
  std::condition_variable never;
  std::unique_lock<std::mutex> held(lock);
  never.wait_for(held, std::chrono::minutes(5));
}

// The bound the wrapper gave the run, as the tests' own watchers read it.
TEST(Wrapped, TellsItsBound) {
  const char* bound = std::getenv("Z8_TEST_HANG_S");
  std::printf("the run's bound: %s\n", bound ? bound : "none");
}

// Two children, as a test's server and the program's child: the stacks of
// each are taken, all within the wrapper's time for them.
TEST(Wrapped, Hangs) {
  pid_t children[2] = {-1, -1};
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::sleep(300);
      ::_exit(0);
    }
  }
  std::thread beside(WaitsForGood);
  WaitsForGood();
  beside.join();
  for (const pid_t child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}
