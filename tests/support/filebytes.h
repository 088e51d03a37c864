#pragma once
// A file's whole contents, byte for byte.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace z8test {

// Empty when the file cannot be read.
inline std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace z8test
