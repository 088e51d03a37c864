#pragma once
// A lock of the program's own, kept on a file at a name of its choosing (the
// single-instance lock, the settings' lock). The name is opened once: without
// waiting (a FIFO there would hold a plain open for good), without following
// a link, and without making it a terminal of the process's; what was opened
// is checked to be a plain file of this user's, and that very file is locked
// (flock). Whatever is put at the name after the look cannot hold the
// program, nor take the lock's place: nothing opens the name a second time.
// The file stays at its name when the lock goes. Removing it could remove a
// newer lock file of another process's; one left by a process that died holds
// nothing, for the system lets the lock go with the process: no stale lock
// has to be recognised or removed.
// Locks of two objects exclude each other, in one process as in two.

#include <sys/types.h>

#include <QString>
#include <functional>
#include <utility>

#include "platform/runtimefolder.h"

class OwnLockFile {
 public:
  enum class State {
    Locked,
    HeldElsewhere,  // another holder has it (still, after the wait)
    NameTaken,      // something else than a plain file lies at the name (TakenBy)
    Fault,          // the name could not be opened or is not the user's (Error)
  };

  explicit OwnLockFile(QString path);
  ~OwnLockFile();
  OwnLockFile(const OwnLockFile&) = delete;
  OwnLockFile& operator=(const OwnLockFile&) = delete;

  // Takes the lock, waiting for up to `waitMs` while another holder has it
  // (0: not at all), in the kernel's queue of its waiters: taken as soon as
  // the holder lets go. The wait blocks on a thread of its own, left behind
  // at the bound: the process's next wait on the same file takes it over
  // (one thread and one descriptor left per lock file, however many waits
  // are given up), or else it lets the lock go at once should it come. A try
  // that does not wait waits out such a leftover of this process's that
  // holds the lock for that moment. Never waits on what lies at the name.
  State TryLock(int waitMs = 0);
  void Unlock();

  QString Path() const { return path_; }
  // After NameTaken: what lies at the name.
  PathKind TakenBy() const { return takenBy_; }
  // After Fault: why, as an errno value (EPERM: a file of another user's).
  int Error() const { return error_; }

  // Called with the name between the look at it and its open; for tests that
  // swap something in at that moment. Empty: nothing is called.
  static void SetBetweenLookAndOpen(std::function<void(const QString& path)> hook);
  // Called on the thread of a wait given up at its bound while it holds the
  // lock it took later, before it lets it go; for tests. Empty: nothing.
  static void SetWhileAGivenUpWaitHolds(std::function<void()> hook);
  // Further moments for tests to pause at; each empty: nothing is called.
  struct TestHooks {
    std::function<void()> afterAFailedTry;  // a try's first flock() failed
    std::function<void()> whenAWaitTakes;   // a wait's flock() returned, on its thread
    std::function<void()> afterAWaitTold;   // a wait told its try, on its thread
  };
  static void SetTestHooks(TestHooks hooks);

 private:
  // Opens the name and checks what was opened (fd_ on Locked); takes no lock.
  State Open();

  QString path_;
  int fd_ = -1;
  std::pair<dev_t, ino_t> file_{};  // what fd_ has open
  PathKind takenBy_ = PathKind::None;
  int error_ = 0;
};
