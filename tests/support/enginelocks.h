#pragma once
// The lock files that engine processes keep in a lock folder.

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace z8test {

// The lock tables of the archives that engines have open on a lock folder:
// a file each.
inline std::set<std::string> EngineLocks(const std::filesystem::path& folder) {
  std::set<std::string> locks;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind("fb_lock_", 0) == 0) locks.insert(entry.path().filename().string());
  return locks;
}
// Whether engines keep lock files in `folder`: a file for each archive open.
inline bool HoldsEngineLocks(const std::filesystem::path& folder) { return !EngineLocks(folder).empty(); }

}  // namespace z8test
