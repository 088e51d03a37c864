#include "platform/ownlockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QThread>
#include <cerrno>
#include <map>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

std::mutex hookLock;
std::function<void(const QString&)> betweenLookAndOpen;
std::function<void()> whileAGivenUpWaitHolds;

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

// The lock file, by what it is on the disk: one file, whatever name it was
// opened by.
using FileId = std::pair<dev_t, ino_t>;

// The waits of this process's own that were given up at their bound and are
// still in the kernel's queue, by the file they wait on; and of those, the
// ones that hold the lock right now, each for the moment it takes to let it
// go. A try that finds the lock held asks them: the holder may be its own
// process's leftover, not another holder.
class GivenUpWaits {
 public:
  struct Count {
    int queued = 0;
    int holding = 0;
    bool operator!=(const Count& o) const { return queued != o.queued || holding != o.holding; }
  };
  static GivenUpWaits& Of() {
    // Never destroyed: a wait's thread may end after the program's statics.
    static GivenUpWaits* waits = new GivenUpWaits;
    return *waits;
  }
  void Queued(const FileId& file) { Change(file, +1, 0); }
  void Holds(const FileId& file) { Change(file, 0, +1); }
  void Ended(const FileId& file, bool held) { Change(file, -1, held ? -1 : 0); }

  // Takes the lock through `fd` once the waits given up on `file` that hold
  // it, or may have just taken it, have let it go; false where none of them
  // moves: another holder has it.
  bool TakeAfterThem(const FileId& file, int fd) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      const Count now = CountOf(file);
      if (now.queued == 0) return false;
      // One that holds it lets it go at once (a loaded machine may be slow
      // to run it); one that has just taken it is marked within moments.
      const auto bound = now.holding > 0 ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(20);
      if (!changed_.wait_for(hold, bound, [&] { return CountOf(file) != now; })) return false;
      hold.unlock();
      const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      hold.lock();
      if (taken) return true;
    }
  }

 private:
  Count CountOf(const FileId& file) const {
    const auto at = counts_.find(file);
    return at == counts_.end() ? Count{} : at->second;
  }
  void Change(const FileId& file, int queued, int holding) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      Count& count = counts_[file];
      count.queued += queued;
      count.holding += holding;
      if (count.queued == 0) counts_.erase(file);
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<FileId, Count> counts_;
};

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
  bool Start(int fd, const FileId& file) {
    const int waiting = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waiting < 0) return false;
    state_->file = file;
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
        if (left) {
          if (taken == 0) {
            GivenUpWaits::Of().Holds(state->file);
            CallWhileAGivenUpWaitHolds();
            ::flock(waiting, LOCK_UN);
          }
          GivenUpWaits::Of().Ended(state->file, taken == 0);
        }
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
      // Counted before its thread can see it given up, which ends the count.
      GivenUpWaits::Of().Queued(state_->file);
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
    FileId file;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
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
  if ((error_ == EWOULDBLOCK || error_ == EINTR) && waitMs <= 0) {
    // A try that does not wait is not refused for a wait of this process's
    // own, given up earlier, that takes the lock for a moment as it comes
    // free.
    if (GivenUpWaits::Of().TakeAfterThem(file_, fd_)) return State::Locked;
  } else if (error_ == EWOULDBLOCK || error_ == EINTR) {
    // Waited for in the kernel's queue of the lock's waiters, which lets
    // each go on as soon as the holder lets go; polled, a waiter lost to
    // every writer that came meanwhile.
    QueuedWait wait;
    if (wait.Start(fd_, file_)) {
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
  file_ = {opened.st_dev, opened.st_ino};
  return State::Locked;
}
