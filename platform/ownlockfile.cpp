#include "platform/ownlockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <mutex>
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
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const State state = TryOnce();
    if (state != State::HeldElsewhere || waited.elapsed() >= waitMs) return state;
    QThread::msleep(10);
  }
}

OwnLockFile::State OwnLockFile::TryOnce() {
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
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno;
    state = error_ == EWOULDBLOCK || error_ == EINTR ? State::HeldElsewhere : State::Fault;
  }
  if (state != State::Locked) {
    ::close(fd);
    return state;
  }
  fd_ = fd;
  return State::Locked;
}
