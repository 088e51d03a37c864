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
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::mutex hookLock;
std::function<void(const QString&)> betweenLookAndOpen;
std::function<void()> whileAGivenUpWaitHolds;
std::function<void()> afterAFailedTry;
std::function<void()> whenAWaitTakes;
std::function<void()> afterAWaitTold;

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

void CallWhileAGivenUpWaitHolds() {
  std::function<void()> hook;
  {
    const std::lock_guard<std::mutex> hold(hookLock);
    hook = whileAGivenUpWaitHolds;
  }
  if (hook) hook();
}

void CallHook(const std::function<void()>& of) {
  std::function<void()> hook;
  {
    const std::lock_guard<std::mutex> hold(hookLock);
    hook = of;
  }
  if (hook) hook();
}

// The lock file, by what it is on the disk: one file, whatever name it was
// opened by.
using FileId = std::pair<dev_t, ino_t>;

// Whether the open file of `fd` holds its flock lock, as the kernel tells it
// (a "lock:" line of the descriptor's information); false where it cannot
// be told.
bool HoldsItsLock(int fd) {
  const QByteArray name = "/proc/self/fdinfo/" + QByteArray::number(fd);
  const int info = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  QByteArray text;
  char buffer[1024];
  for (ssize_t n; (n = ::read(info, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, n);
  }
  ::close(info);
  return text.startsWith("lock:") || text.contains("\nlock:");
}

// The waits for a lock in the kernel's queue of its waiters, of this
// process, on threads of their own, each blocking in flock() on a second
// descriptor of an open file of the lock's (a lock taken through it is that
// open file's). A try waits for its wait within its bound; a wait given up
// at the bound is left in the queue, to be taken over by the next try of
// the process that waits on the same file (so that a holder that keeps the
// lock leaves one thread and one descriptor behind, not one for each try
// given up), or, with none to take it over, to let the lock go at once
// should it come. No signal ends a wait: the database engine's code in the
// same process does not bear a signal it does not expect.
class QueuedWaits {
 public:
  static QueuedWaits& Of() {
    // Never destroyed: a wait's thread may end after the program's statics.
    static QueuedWaits* waits = new QueuedWaits;
    return *waits;
  }

  // What has changed among the waits so far; a try notes it before it tries.
  std::uint64_t Changes() {
    const std::lock_guard<std::mutex> hold(lock_);
    return changes_;
  }

  // Waits for the lock of `file`, which `fd` (an open file of it) could not
  // take, for up to `waitMs`. 0 with *taken a descriptor that holds it, the
  // only one of its open file now (the caller closes `fd`); EWOULDBLOCK when
  // given up; -1 where no thread or descriptor could be had; else the error
  // of the wait.
  int Await(int fd, const FileId& file, int waitMs, int* taken) {
    auto claim = std::make_shared<Claim>();
    std::unique_lock<std::mutex> hold(lock_);
    std::shared_ptr<Wait> wait;
    for (const std::shared_ptr<Wait>& left : waits_)
      if (left->file == file && !left->claim && !left->holds) {
        wait = left;
        break;
      }
    if (!wait) {
      const int waiting = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (waiting < 0) return -1;
      wait = std::make_shared<Wait>();
      wait->file = file;
      wait->fd = waiting;
      try {
        std::thread([this, wait] { Run(wait); }).detach();
      } catch (...) {
        ::close(waiting);
        return -1;
      }
      waits_.push_back(wait);
    }
    wait->claim = claim;
    if (!changed_.wait_for(hold, std::chrono::milliseconds(waitMs), [&claim] { return claim->done; })) {
      wait->claim.reset();
      Changed();
      return EWOULDBLOCK;
    }
    *taken = claim->fd;
    return claim->error;
  }

  // Takes the lock through `fd` once the waits of this process on `file`
  // that hold it have let it go, or once any wait changed since `seen` (one
  // may have let it go between the try and this look); false where none of
  // them holds it: another holder has it. The kernel tells whether a wait
  // holds it, marked or not yet (its thread may be off the processor for
  // long, on a loaded machine).
  bool TakeAfterThem(const FileId& file, int fd, std::uint64_t seen) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (changes_ == seen) {
        if (!AnyHolds(file)) return false;
        // One that holds it lets it go at once; a loaded machine may be slow
        // to run it.
        if (!changed_.wait_for(hold, std::chrono::milliseconds(2000), [&] { return changes_ != seen; }))
          return false;
      }
      seen = changes_;
      hold.unlock();
      const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      hold.lock();
      if (taken) return true;
    }
  }

 private:
  struct Claim {
    bool done = false;
    int error = 0;
    int fd = -1;
  };
  struct Wait {
    FileId file;
    int fd = -1;         // open until the wait is gone from waits_
    bool holds = false;  // took the lock with no try to give it to
    std::shared_ptr<Claim> claim;  // the try waiting for it; none: left over
  };

  // The thread of one wait.
  void Run(const std::shared_ptr<Wait>& wait) {
    const int error = ::flock(wait->fd, LOCK_EX) == 0 ? 0 : errno;
    CallHook(whenAWaitTakes);
    std::unique_lock<std::mutex> hold(lock_);
    if (wait->claim) {
      // The descriptor goes to the try: no second one keeps the lock's open
      // file, so that the try's Unlock lets the lock go.
      wait->claim->done = true;
      wait->claim->error = error;
      if (error == 0) wait->claim->fd = wait->fd;
      Remove(wait);
      hold.unlock();
      if (error != 0) ::close(wait->fd);
      CallHook(afterAWaitTold);
      return;
    }
    if (error == 0) {
      wait->holds = true;
      Changed();
      hold.unlock();
      CallWhileAGivenUpWaitHolds();
      ::flock(wait->fd, LOCK_UN);
      hold.lock();
    }
    Remove(wait);
    hold.unlock();
    ::close(wait->fd);
  }

  // Under lock_.
  bool AnyHolds(const FileId& file) const {
    for (const std::shared_ptr<Wait>& wait : waits_)
      if (wait->file == file && (wait->holds || HoldsItsLock(wait->fd))) return true;
    return false;
  }
  void Remove(const std::shared_ptr<Wait>& wait) {
    waits_.remove(wait);
    Changed();
  }
  void Changed() {
    ++changes_;
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t changes_ = 0;
  std::list<std::shared_ptr<Wait>> waits_;
};

}  // namespace

void OwnLockFile::SetBetweenLookAndOpen(std::function<void(const QString& path)> hook) {
  const std::lock_guard<std::mutex> hold(hookLock);
  betweenLookAndOpen = std::move(hook);
}

void OwnLockFile::SetWhileAGivenUpWaitHolds(std::function<void()> hook) {
  const std::lock_guard<std::mutex> hold(hookLock);
  whileAGivenUpWaitHolds = std::move(hook);
}

OwnLockFile::OwnLockFile(QString path) : path_(std::move(path)) {}

OwnLockFile::~OwnLockFile() { Unlock(); }

void OwnLockFile::SetTestHooks(TestHooks hooks) {
  const std::lock_guard<std::mutex> hold(hookLock);
  afterAFailedTry = std::move(hooks.afterAFailedTry);
  whenAWaitTakes = std::move(hooks.whenAWaitTakes);
  afterAWaitTold = std::move(hooks.afterAWaitTold);
}

void OwnLockFile::Unlock() {
  // Closing the only descriptor of the open file lets its lock go: a wait
  // that took it handed its own over (QueuedWaits).
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

OwnLockFile::State OwnLockFile::TryLock(int waitMs) {
  if (fd_ >= 0) return State::Locked;
  const State opened = Open();
  if (opened != State::Locked) return opened;
  const std::uint64_t seen = QueuedWaits::Of().Changes();
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return State::Locked;
  error_ = errno;
  CallHook(afterAFailedTry);
  if ((error_ == EWOULDBLOCK || error_ == EINTR) && waitMs <= 0) {
    // A try that does not wait is not refused for a wait of this process's
    // own, given up earlier, that takes the lock for a moment as it comes
    // free, nor for one that let it go since the try.
    if (QueuedWaits::Of().TakeAfterThem(file_, fd_, seen)) return State::Locked;
  } else if (error_ == EWOULDBLOCK || error_ == EINTR) {
    // Waited for in the kernel's queue of the lock's waiters, which lets
    // each go on as soon as the holder lets go; polled, a waiter lost to
    // every writer that came meanwhile.
    int taken = -1;
    error_ = QueuedWaits::Of().Await(fd_, file_, waitMs, &taken);
    if (error_ == 0) {
      ::close(fd_);
      fd_ = taken;
      return State::Locked;
    }
    if (error_ < 0) {
      // No thread to be had: tried again and again.
      error_ = EWOULDBLOCK;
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
  file_ = {opened.st_dev, opened.st_ino};
  return State::Locked;
}
