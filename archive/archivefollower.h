#pragma once
// Follows the archive while its window is shown, through the guard of the
// data module's connection (ArchiveGuard): every tick a short read of the
// archive's count of changes on the guard's own connection, in the guard's
// thread, so that a server that stops answering never holds the interface
// and a showing of the window starts no thread. What it finds reaches the
// listener on the thread that made the follower (the interface thread),
// through its event loop:
//   - changed: the count moved (and once after each start or return, so that
//     the lists can compare it with what they read);
//   - lost: the check failed because the server does not answer, or it did
//     not return within the deadline; in that case the data module's
//     connection is cut as well, so that a call of the interface blocked in
//     it returns;
//   - back: a try while lost attached again.
// While lost it tries again every retry interval; each try's attach is
// bounded by the connect timeout, and cut at the deadline like a check.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/archiveguard.h"

class FbDatabase;
class QObject;

class ArchiveFollower {
 public:
  using Listener = ArchiveGuard::Listener;
  using Timing = ArchiveGuard::Timing;

  // Where to follow: the data module's archive, and the guard of its
  // connection, whose thread and connection the checks use. `remote`:
  // through a server (a local archive has no network to lose, and no
  // deadline). Without a guard (or with one that guards another archive) the
  // follower starts a guard of its own that cuts `cut`.
  struct Target {
    std::string database;
    std::string user;
    std::string password;
    bool remote = false;
    FbDatabase* cut = nullptr;
    ArchiveGuard* guard = nullptr;
  };

  explicit ArchiveFollower(Listener* listener);
  ~ArchiveFollower();  // stops
  ArchiveFollower(const ArchiveFollower&) = delete;
  ArchiveFollower& operator=(const ArchiveFollower&) = delete;

  // Starts following `target` (stopping what ran before); the first check is
  // made a tick later (or at CheckNow). The timing set here becomes the
  // guard's.
  void Start(const Target& target);
  // Stops: nothing more reaches the listener. The guard goes on guarding.
  void Stop();
  bool Running() const;
  // Whether it follows `database` as `user` now.
  bool Follows(const std::string& database, const std::string& user) const;
  // Takes effect from the next wait on.
  void SetTiming(const Timing& timing);
  Timing timing() const;
  // Asks for a check now instead of at the end of the tick (or a try, while lost).
  void CheckNow();
  // The interface found the server lost itself (a command failed on it): the
  // follower tries at the retry interval from now on and tells back once a
  // try attaches, without telling lost again.
  void NoteLost();

 private:
  Listener* listener_;
  std::unique_ptr<QObject> context_;  // lives on the listener's thread; posted calls run there
  Timing timing_;
  Target target_;
  ArchiveGuard* guard_ = nullptr;        // the guard followed through; null while stopped
  std::unique_ptr<ArchiveGuard> ownGuard_;  // when the target brought none
};
