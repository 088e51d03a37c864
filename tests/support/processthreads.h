#pragma once
// How many threads this process has, for tests that a unit leaves none
// running behind it.

#include <dirent.h>

#include <chrono>
#include <thread>

namespace z8test {

// The entries of /proc/self/task now; -1 when it cannot be read.
inline int ThreadsOfProcess() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count;
}

// The threads of this process once they are `atMost` or fewer, waited for
// within `bound`; the count at the bound otherwise. A thread that was joined
// has ended for the program, but the kernel lists it under /proc/self/task
// until it has taken it down, which a busy machine puts off: of 20,000
// threads joined on two busy cores, 16 were still listed right after the
// join. A thread that goes on running stays past any such moment.
inline int ThreadsOfProcessOnceAtMost(int atMost, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  int count = ThreadsOfProcess();
  while (count > atMost && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadsOfProcess();
  }
  return count;
}

}  // namespace z8test
