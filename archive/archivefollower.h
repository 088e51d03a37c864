#pragma once
// Follows the archive while its window is shown: every tick a short read of
// the archive's count of changes on a connection of its own, in a thread of
// its own, so that a server that stops answering never holds the interface.
// What it finds reaches the listener on the thread that made the follower
// (the interface thread), through its event loop:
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
#include <thread>

class FbDatabase;
class QObject;

class ArchiveFollower {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void ArchiveChanged(std::int64_t total) = 0;
    virtual void ArchiveLost() = 0;
    virtual void ArchiveBack() = 0;
  };

  struct Timing {
    std::chrono::milliseconds tick{2000};      // between checks
    std::chrono::milliseconds deadline{4000};  // a check or try taking longer finds the server lost
    std::chrono::milliseconds retry{3000};     // between tries while lost
    int connectTimeoutSeconds = 4;             // of each attach
  };

  // Where to follow: the data module's archive, and its connection, which is
  // cut when the server is found lost. `remote`: through a server (a local
  // archive has no network to lose, and no deadline).
  struct Target {
    std::string database;
    std::string user;
    std::string password;
    bool remote = false;
    FbDatabase* cut = nullptr;
  };

  explicit ArchiveFollower(Listener* listener);
  ~ArchiveFollower();  // stops
  ArchiveFollower(const ArchiveFollower&) = delete;
  ArchiveFollower& operator=(const ArchiveFollower&) = delete;

  // Starts following `target` (stopping what ran before); the first check is
  // made a tick later (or at CheckNow).
  void Start(const Target& target);
  // Stops: nothing more reaches the listener. A thread still blocked on the
  // network is cut and not waited for beyond a short while; it ends by itself.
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
  struct Shared;
  static void Work(const std::shared_ptr<Shared>& shared);
  static void Watch(const std::shared_ptr<Shared>& shared);
  Listener* listener_;
  std::unique_ptr<QObject> context_;  // lives on the listener's thread; posted calls run there
  std::shared_ptr<Shared> shared_;
  Timing timing_;
  Target target_;
  std::thread worker_;
  std::thread watchdog_;
};
