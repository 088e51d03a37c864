#include "platform/affinity.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace z8 {

bool GetProcessAffinityMasks(std::uint32_t& processMask, std::uint32_t& systemMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The process id names the main thread, whose mask new threads inherit.
  if (sched_getaffinity(getpid(), sizeof(set), &set) != 0) return false;
  std::uint32_t process = 0;
  for (int cpu = 0; cpu < 32; ++cpu)
    if (CPU_ISSET(cpu, &set)) process |= 1u << cpu;

  long configured = sysconf(_SC_NPROCESSORS_CONF);
  if (configured < 1) configured = 1;
  std::uint32_t system = configured >= 32 ? 0xFFFFFFFFu : (1u << configured) - 1u;

  processMask = process;
  systemMask = system | process;
  return true;
}

bool SetProcessAffinityMask(std::uint32_t mask) {
  if (mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu)
    if (mask & (1u << cpu)) CPU_SET(cpu, &set);

  // On Linux the mask belongs to a thread, not to the process: give it to every
  // thread that runs now, the main thread deciding the result.
  if (sched_setaffinity(getpid(), sizeof(set), &set) != 0) return false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      char* end = nullptr;
      long tid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || tid == getpid()) continue;
      sched_setaffinity(static_cast<pid_t>(tid), sizeof(set), &set);
    }
    closedir(tasks);
  }
  return true;
}

}  // namespace z8
