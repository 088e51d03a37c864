#pragma once
// What a test puts at the name of a file of the program's own (a lock's, a
// channel's) in place of that file, and the ways out of an open that waits
// on a FIFO put there.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtimefolder.h"

namespace z8test {

// Puts at `path` what a case names: "folder", "fifo", "dangling link", "link
// to a file" (to `path`.target), "file", "socket" (bound by a socket closed
// since, as a crash leaves one) or "device" (root only); what it put, or
// nothing.
inline std::optional<PathKind> PutAt(const std::filesystem::path& path, const std::string& what) {
  std::filesystem::create_directories(path.parent_path());
  std::error_code ec;
  if (what == "folder")
    return std::filesystem::create_directory(path, ec) ? std::optional(PathKind::Folder) : std::nullopt;
  if (what == "fifo") return ::mkfifo(path.c_str(), 0600) == 0 ? std::optional(PathKind::Fifo) : std::nullopt;
  if (what == "dangling link") {
    std::filesystem::create_symlink(path.parent_path() / "nowhere", path, ec);
    return ec ? std::nullopt : std::optional(PathKind::Link);
  }
  if (what == "link to a file") {
    std::ofstream(path.string() + ".target") << "a file of the user's";
    std::filesystem::create_symlink(path.string() + ".target", path, ec);
    return ec ? std::nullopt : std::optional(PathKind::Link);
  }
  if (what == "file") {
    std::ofstream(path) << "a file of the user's";
    return PathKind::File;
  }
  if (what == "socket") {
    // Through the open folder: a test's path may be longer than an address holds.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name = "/proc/self/fd/" + std::to_string(folder) + "/" + path.filename().string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
    const bool bound = folder >= 0 && fd >= 0 && name.size() < sizeof address.sun_path &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
    return bound ? std::optional(PathKind::Socket) : std::nullopt;
  }
  if (what == "device")
    return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 ? std::optional(PathKind::Device)
                                                                        : std::nullopt;
  return std::nullopt;
}

// Whatever open waits on a FIFO at `path` is let go: a writer comes and goes.
inline void LetGoOf(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Whether a thread of this process, or of a process it started, sleeps in
// the open of a FIFO until the other end comes (the kernel names that sleep
// wait_for_partner, fifo_open in older kernels). What a start that is slow on
// a loaded machine does meanwhile is never taken for such a wait.
inline bool AThreadWaitsInAFifosOpen() {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> processes{self};
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the name, which may hold spaces: state, then parent.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream rest(line.substr(nameEnd + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) processes.push_back(pid);
  }
  for (const std::string& pid : processes) {
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + pid + "/task", error)) {
      std::ifstream wchan(task.path() / "wchan");
      std::string where;
      std::getline(wchan, where);
      if (where == "wait_for_partner" || where == "fifo_open") return true;
    }
  }
  return false;
}

// For a thread (`done`) that a test gave up on after its own bound: lets go
// of an open that waits on a FIFO at `path` until the thread ends. One that
// has not ended within `bound` cannot be freed, and would hold the test for
// good: the test process is aborted, naming `what`.
template <class T>
void FreeOrAbort(std::future<T>& done, const std::filesystem::path& path, const std::string& what,
                 std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > end) {
      std::fprintf(stderr, "FAILED: %s still hangs %lld s after the test gave up on it; aborting\n", what.c_str(),
                   static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::abort();
    }
    LetGoOf(path);
  }
}

}  // namespace z8test
