// The processor affinity mask of the process.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "platform/affinity.h"

TEST(Affinity, ReadsAndRestoresTheMaskOfEveryThread) {
  std::uint32_t process = 0, system = 0;
  ASSERT_TRUE(z8::GetProcessAffinityMasks(process, system));
  EXPECT_NE(process, 0u);
  EXPECT_EQ(process & ~system, 0u);  // the process runs on processors of the system

  // A thread that runs now follows a narrower mask too: the mask is the process's.
  std::uint32_t lowest = process & (~process + 1u);
  std::atomic<bool> stop{false};
  std::atomic<bool> checked{false};
  std::atomic<std::uint32_t> seen{0};
  std::thread worker([&] {
    while (!checked) {
      cpu_set_t set;
      CPU_ZERO(&set);
      sched_getaffinity(0, sizeof(set), &set);
      std::uint32_t mask = 0;
      for (int cpu = 0; cpu < 32; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
      seen = mask;
      if (stop) checked = true;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(z8::SetProcessAffinityMask(lowest));
  std::uint32_t now = 0, ignored = 0;
  ASSERT_TRUE(z8::GetProcessAffinityMasks(now, ignored));
  EXPECT_EQ(now, lowest);
  stop = true;
  worker.join();
  EXPECT_EQ(seen.load(), lowest);

  EXPECT_FALSE(z8::SetProcessAffinityMask(0));
  ASSERT_TRUE(z8::SetProcessAffinityMask(process));
  ASSERT_TRUE(z8::GetProcessAffinityMasks(now, ignored));
  EXPECT_EQ(now, process);
}
