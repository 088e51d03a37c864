#pragma once
// The folder of pictures, pages and archives that a person looks at after the
// tests: test-output/ of the build, or its sub-folder `area`. Made on use.

#include <filesystem>
#include <string>

namespace z8test {

inline std::filesystem::path TestOutputFolder(const std::string& area = {}) {
  std::filesystem::path dir = std::filesystem::path(Z8_TEST_OUTPUT);
  if (!area.empty()) dir /= area;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace z8test
