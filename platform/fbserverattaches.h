#pragma once
// For tests only: the attaches (and creations) to a server that this process
// made through FbDatabase, as a test that failed tells them beside the
// server's and the network's state. Each costs one short lock and a copy of
// its texts beside a connection over the network; the last
// kFbServerAttachesKept are kept. Attaches to a local file are not noted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FbServerAttach {
  std::uint64_t number = 0;  // counted from 1 in the order the attaches began
  std::chrono::system_clock::time_point began;
  std::chrono::milliseconds took{0};
  std::string database;
  std::string outcome;  // empty: connected; else the engine's (or this layer's) words
};
inline constexpr std::size_t kFbServerAttachesKept = 256;
// Attaches to a server begun so far.
std::uint64_t FbServerAttachesBegun();
// Those begun after the `after`th that have ended and are still kept, in the order they began.
std::vector<FbServerAttach> FbServerAttachesAfter(std::uint64_t after);
