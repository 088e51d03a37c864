#pragma once
// Reading the reference recordings: headerless files of little-endian signed
// 32-bit samples, as the recording folders hold them. Shared by the tests and
// the benchmarks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace z8test {

// At most `limit` samples of the file; empty when it cannot be read.
inline std::vector<std::int32_t> ReadSampleFile(
    const std::filesystem::path& file,
    std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::int32_t> samples;
  unsigned char b[4];
  while (samples.size() < limit && in.read(reinterpret_cast<char*>(b), 4))
    samples.push_back(static_cast<std::int32_t>(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                                (std::uint32_t(b[2]) << 16) |
                                                (std::uint32_t(b[3]) << 24)));
  return samples;
}

}  // namespace z8test
