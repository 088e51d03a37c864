#pragma once
// Guards the data module's connection for as long as it is open: on an
// archive through a server, no call on that connection waits on a server that
// stopped answering beyond the deadline, whichever window gave it. A call into
// the client library that has run past `probeAfter` makes the guard ask the
// server a short question of its own, on a connection of its own, in a thread
// of its own: a server that answers is busy, and the call goes on however long
// it takes (a large import, a long print); a server that does not answer
// within the deadline is lost, and the guard cuts the watched connection, so
// that the call returns with the error of a lost server. A cut is about the
// watched connection as it was when the failing question or attach began: one
// made again since (a "Повтор" meanwhile) is left alone. The guard's own
// connection is made when the guard starts and whenever the watched one is
// made again, beside the watched connection's first calls: the deadline counts
// only the wait for a question's answer, never that attach, which is bounded
// as every attach to a server is (the greeting's timeout, then the login's),
// from its own start: a server the watched connection could log in to within
// those bounds is never given up by the guard's attach.
//
// The archive window follows the archive through the same thread and
// connection: while a listener is set, every tick a short
// read of the archive's count of changes, whose news reach the listener on the
// thread of its context (the interface thread), through its event loop:
//   - changed: the count moved (and once after the listener was set or the
//     server came back, so that the lists can compare it with what they read);
//   - lost: the check failed because the server does not answer, or it did
//     not return within the deadline; the watched connection is cut then, so
//     that a call of the interface blocked in it returns;
//   - back: a try while lost attached again.
// While lost and followed it tries again every retry interval; each try's
// attach is bounded as the guard's own attach is. On a local archive there is no network to lose: nothing is timed and
// nothing cut, the thread only follows.
//
// Threads: one that asks (started with the guard), and on a server one that
// watches the deadline. Neither runs any work while nothing is followed and no
// call of the watched connection runs long: the asking thread looks at the
// watched call's start a few times a second.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fbdatabase.h"

#include "platform/servertiming.h"

class QObject;

class ArchiveGuard {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void ArchiveChanged(std::int64_t total) = 0;
    virtual void ArchiveLost() = 0;
    virtual void ArchiveBack() = 0;
  };

  // The program's are servertiming's; tests shorten them.
  struct Timing {
    std::chrono::milliseconds tick = z8::servertiming::kFollowTick;  // between checks while followed
    // A check or question whose answer takes longer finds the server lost.
    std::chrono::milliseconds deadline = z8::servertiming::kDeadline;
    std::chrono::milliseconds retry = z8::servertiming::kRetry;  // between tries while lost and followed
    int connectTimeoutSeconds = z8::servertiming::kGreetingSeconds;  // the greeting's, at each attach
    int loginSeconds = z8::servertiming::kLoginSeconds;  // the login's, at each attach
    // A watched call running this long has the server asked.
    std::chrono::milliseconds probeAfter = z8::servertiming::kQuestionAfter;
  };

  // The archive of the watched connection. `remote`: through a server.
  struct Target {
    std::string database;
    std::string user;
    std::string password;
    bool remote = false;
  };

  // `watched` (may be null: nothing is cut) must outlive the guard's Stop.
  explicit ArchiveGuard(FbDatabase* watched);
  ~ArchiveGuard();  // stops
  ArchiveGuard(const ArchiveGuard&) = delete;
  ArchiveGuard& operator=(const ArchiveGuard&) = delete;

  // Starts guarding `target`; nothing when it guards that target already (its
  // listener and its state of a lost server kept), else what ran before is
  // stopped first.
  void Start(const Target& target);
  // Stops: nothing more reaches the listener, the watched connection is no
  // longer timed. A thread still blocked on the network (a question, the
  // guard's own attach or detach) is cut, and the threads are joined: none
  // is left inside the client library.
  void Stop();
  // The watched connection ends (its transactions, its goodbye): from now to
  // Stop a call of it running past servertiming's kGoodbye is cut without
  // asking the server, so that an end on a network that stopped takes a
  // moment, not a deadline. Nothing on a local archive.
  void Ending();
  bool Running() const;
  // Whether it guards `database` as `user` now.
  bool Guards(const std::string& database, const std::string& user) const;
  // Takes effect from the next wait on.
  void SetTiming(const Timing& timing);
  Timing timing() const;

  // Follows the archive for `listener` (replacing the listener before):
  // its calls are posted to the thread that called Follow (the interface
  // thread) and run there through its event loop; calls posted before
  // Unfollow, Stop or the next Follow are dropped. The first check is made a
  // tick later (or at CheckNow). The listener must outlive Unfollow or Stop,
  // which are called on the thread that called Follow. Nothing while stopped.
  void Follow(Listener* listener);
  void Unfollow();
  bool FollowedBy(const Listener* listener) const;
  // Asks for a check now instead of at the end of the tick (or a try, while lost).
  void CheckNow();
  // The interface found the server lost itself (a command failed on it):
  // while followed, the guard tries at the retry interval from now on and
  // tells back once a try attaches, without telling lost again.
  void NoteLost();
  // Times the guard cut the watched connection since the guard was made;
  // raised before each cut, so that a call the cut ends finds it raised.
  int Cuts() const;
  // The guard's own connections that it let go since the last call because
  // their server stopped answering: the server may still hold them.
  std::vector<FbConnectionIdentity> TakeConnectionsLetGo();

 private:
  struct Shared;
  static void Work(const std::shared_ptr<Shared>& shared);
  static void Watch(const std::shared_ptr<Shared>& shared);
  FbDatabase* watched_;
  std::shared_ptr<std::atomic<int>> cuts_;
  std::shared_ptr<Shared> shared_;
  Timing timing_;
  Target target_;
  std::thread worker_;
  std::thread watchdog_;
  // Lives on the follower's thread; the listener's calls are posted to it.
  std::unique_ptr<QObject> context_;
};
