#pragma once
// A stand-in for a first copy of the program that hangs as a whole: it holds
// the single-instance lock `folder`/`key`.lock and listens on the channel
// `folder`/`key`, takes every connection and never answers, nor closes one,
// until it goes (as a copy whose process is stopped, or whose every thread is
// blocked). With `closes`, it closes each connection unanswered instead, as a
// copy whose end has begun does.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ownlockfile.h"

namespace z8test {

class SilentFirstCopy {
 public:
  SilentFirstCopy(const std::filesystem::path& folder, const std::string& key, bool closes = false)
      : lock_(QString::fromStdString((folder / (key + ".lock")).string())), closes_(closes) {
    std::filesystem::create_directories(folder);
    locked_ = lock_.TryLock() == OwnLockFile::State::Locked;
    // Through the open folder: a test's path may be longer than an address holds.
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string name = "/proc/self/fd/" + std::to_string(folder_) + "/" + key;
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
    listens_ = folder_ >= 0 && listening_ >= 0 && name.size() < sizeof address.sun_path &&
               ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(listening_, 16) == 0;
    if (listens_) thread_ = std::thread([this] { Take(); });
    path_ = folder / key;
  }
  ~SilentFirstCopy() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int fd : taken_) ::close(fd);
    if (listening_ >= 0) ::close(listening_);
    if (folder_ >= 0) ::close(folder_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  SilentFirstCopy(const SilentFirstCopy&) = delete;
  SilentFirstCopy& operator=(const SilentFirstCopy&) = delete;

  // It holds the lock and listens.
  bool Ready() const { return locked_ && listens_; }
  // How many connections it took.
  int Taken() const { return taken_count_; }

 private:
  void Take() {
    while (!done_) {
      pollfd ready{listening_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++taken_count_;
      if (closes_)
        ::close(fd);
      else
        taken_.push_back(fd);
    }
  }

  OwnLockFile lock_;
  bool closes_ = false;
  bool locked_ = false;
  bool listens_ = false;
  int folder_ = -1;
  int listening_ = -1;
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::atomic<int> taken_count_{0};
  std::vector<int> taken_;
  std::thread thread_;
};

}  // namespace z8test
