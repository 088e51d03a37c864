#include "platform/ownlockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::mutex hookLock;
std::function<void(const QString&)> betweenLookAndOpen;

void CallBetweenLookAndOpen(const QString& path) {
  std::function<void(const QString&)> hook;
  {
    const std::lock_guard<std::mutex> hold(hookLock);
    hook = betweenLookAndOpen;
  }
  if (hook) hook(path);
}

// What an open that failed met at the name, where its error tells it.
PathKind KindOfOpenError(int error) {
  switch (error) {
    case ELOOP: return PathKind::Link;     // O_NOFOLLOW met a link
    case EISDIR: return PathKind::Folder;  // a folder cannot be opened to write
    case ENXIO: return PathKind::Socket;   // nor can a socket
    default: return PathKind::None;
  }
}

// A wait for the lock in the kernel's queue of its waiters, on a thread of
// its own that blocks in flock() on a second descriptor of the same open
// file (a lock taken through it is the file's, held through either). The
// caller waits for it within its bound; a wait given up at the bound is left
// to its thread, which lets the lock go at once should it come later. No
// signal ends a wait: the database engine's code in the same process does
// not bear a signal it does not expect.
class QueuedWait {
 public:
  // False where no thread or descriptor could be had.
  bool Start(int fd) {
    const int waiting = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waiting < 0) return false;
    try {
      std::thread([state = state_, waiting] {
        const int taken = ::flock(waiting, LOCK_EX) == 0 ? 0 : errno;
        bool left = false;
        {
          const std::lock_guard<std::mutex> hold(state->lock);
          state->done = true;
          state->error = taken;
          left = state->givenUp;
        }
        state->ended.notify_all();
        if (left && taken == 0) ::flock(waiting, LOCK_UN);
        ::close(waiting);
      }).detach();
    } catch (...) {
      ::close(waiting);
      return false;
    }
    return true;
  }
  // 0 once the lock is taken within `waitMs`; else EWOULDBLOCK (given up),
  // or the error of the wait.
  int Await(int waitMs) {
    std::unique_lock<std::mutex> hold(state_->lock);
    if (!state_->ended.wait_for(hold, std::chrono::milliseconds(waitMs), [this] { return state_->done; })) {
      state_->givenUp = true;
      return EWOULDBLOCK;
    }
    return state_->error;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool givenUp = false;
    int error = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

void OwnLockFile::SetBetweenLookAndOpen(std::function<void(const QString& path)> hook) {
  const std::lock_guard<std::mutex> hold(hookLock);
  betweenLookAndOpen = std::move(hook);
}

OwnLockFile::OwnLockFile(QString path) : path_(std::move(path)) {}

OwnLockFile::~OwnLockFile() { Unlock(); }

void OwnLockFile::Unlock() {
  // Closing the only descriptor of the open file lets its lock go.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

OwnLockFile::State OwnLockFile::TryLock(int waitMs) {
  if (fd_ >= 0) return State::Locked;
  const State opened = Open();
  if (opened != State::Locked) return opened;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return State::Locked;
  error_ = errno;
  if ((error_ == EWOULDBLOCK || error_ == EINTR) && waitMs > 0) {
    // Waited for in the kernel's queue of the lock's waiters, which lets
    // each go on as soon as the holder lets go; polled, a waiter lost to
    // every writer that came meanwhile.
    QueuedWait wait;
    if (wait.Start(fd_)) {
      error_ = wait.Await(waitMs);
      if (error_ == 0) return State::Locked;
    } else {
      // No thread to be had: tried again and again.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
      while (std::chrono::steady_clock::now() < end) {
        QThread::msleep(10);
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return State::Locked;
        error_ = errno;
        if (error_ != EWOULDBLOCK && error_ != EINTR) break;
      }
    }
  }
  Unlock();
  if (error_ != EWOULDBLOCK && error_ != EINTR) return State::Fault;
  error_ = EWOULDBLOCK;
  return State::HeldElsewhere;
}

OwnLockFile::State OwnLockFile::Open() {
  takenBy_ = PathKind::None;
  error_ = 0;
  const QByteArray name = QFile::encodeName(path_);
  // Looked at first, so that a device there is not even opened; the open
  // below stands on its own all the same: whatever is swapped in meanwhile
  // neither holds it nor is taken for the lock file.
  if (const PathKind there = KindAt(path_); NameHeldByOtherThanAFile(there)) {
    takenBy_ = there;
    return State::NameTaken;
  }
  CallBetweenLookAndOpen(path_);
  const int fd =
      ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    error_ = errno;
    takenBy_ = KindOfOpenError(error_);
    return takenBy_ != PathKind::None ? State::NameTaken : State::Fault;
  }
  struct stat opened {};
  State state = State::Locked;
  if (::fstat(fd, &opened) != 0) {
    error_ = errno;
    state = State::Fault;
  } else if (!S_ISREG(opened.st_mode)) {
    takenBy_ = KindOfMode(opened.st_mode);
    state = State::NameTaken;
  } else if (opened.st_uid != ::geteuid()) {
    error_ = EPERM;
    state = State::Fault;
  }
  if (state != State::Locked) {
    ::close(fd);
    return state;
  }
  fd_ = fd;
  return State::Locked;
}
