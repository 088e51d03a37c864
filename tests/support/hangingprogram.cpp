// A test program whose tests stand for the runs testenv.sh bounds: one that
// passes, one that fails, and one that hangs in a thread's wait with a child
// process that waits too, as a test hangs with its servers.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

TEST(Wrapped, Hangs) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::sleep(300);
    ::_exit(0);
  }
  std::thread beside(WaitsForGood);
  WaitsForGood();
  beside.join();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}
