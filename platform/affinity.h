#pragma once
// The processor affinity of the program: the set of processors its threads may
// run on, as a 32-bit mask with one bit per processor number below 32. The
// recording screens narrow it while they sample and give the saved mask back.

#include <cstdint>

namespace z8 {

// Mask value kept when a mask cannot be read.
inline constexpr std::uint32_t kUnknownAffinity = 0xFFFFFFFFu;

// The process's mask and the mask of every processor the system has; false
// (and both masks untouched) when the process mask cannot be read.
bool GetProcessAffinityMasks(std::uint32_t& processMask, std::uint32_t& systemMask);

// Restricts every thread of the process to the processors of `mask`. False when
// the mask is empty or the system refuses it for the main thread.
bool SetProcessAffinityMask(std::uint32_t mask);

}  // namespace z8
