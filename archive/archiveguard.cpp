#include "archive/archiveguard.h"

#include <QObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "archive/archivechanges.h"
#include "archive/archivefault.h"
#include "platform/fbdatabase.h"
#include "platform/queuedcall.h"
#include "platform/serverattach.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the asking thread looks at the watched call, as a share of probeAfter.
constexpr int kLooksPerProbe = 4;
// How often Stop cuts the guard's own connection again while its thread runs.
constexpr auto kCutAgainAfter = std::chrono::milliseconds(50);

}  // namespace

struct ArchiveGuard::Shared {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  bool checkNow = false;
  Timing timing;
  Target target;
  FbDatabase* watched = nullptr;
  // Where the listener's calls are posted; null while nothing is followed.
  QObject* context = nullptr;
  Listener* listener = nullptr;
  // The listener was set anew: the next check tells the count whatever it is,
  // and comes a tick from then.
  bool followedAnew = false;
  // The guard's own connection is to be made now (on a server); with
  // renewOwn, the one it holds is let go first.
  bool attachNow = false;
  bool renewOwn = false;
  // The check or question under way, and whether the deadline cut it.
  bool busy = false;
  Clock::time_point busySince;
  // The watched connection's generation when it began: what its failure is about.
  unsigned busyAbout = 0;
  bool cutAtDeadline = false;
  bool lost = false;
  // The watched connection ends: its calls are cut once they run past the
  // goodbye, the last one cut since then.
  bool ending = false;
  std::optional<Clock::time_point> cutEndingCall;
  int threadsRunning = 0;
  std::shared_ptr<std::atomic<int>> cuts;
  // The guard's own connection: only the asking thread uses it, others may cut it.
  FbDatabase own;
  // Own connections let go after their server stopped answering.
  std::vector<FbConnectionIdentity> letGo;

  // Called with `lock` held.
  void Post(std::function<void(Listener&)> call) {
    if (!context || !listener) return;
    Listener* to = listener;
    QueueCall(context, [to, call = std::move(call)] { call(*to); });
  }
  // Held while the watched connection is cut, so that Stop never returns
  // (and the connection never goes away) in the middle of a cut.
  std::mutex cutLock;
  // Cuts the watched connection unless stopped; called without `lock`.
  // `about`: the connection's Generation() when what decided the cut began; a
  // connection made again since then (a "Повтор" while a question of the
  // guard still waited) was not what it found lost, and is left alone.
  void CutWatched(std::optional<unsigned> about = std::nullopt) {
    const std::lock_guard<std::mutex> cutting(cutLock);
    FbDatabase* to = nullptr;
    {
      const std::lock_guard<std::mutex> hold(lock);
      to = watched;
    }
    if (!to) return;
    // Counted first: the cut call may return, and its caller read the count,
    // before Cancel itself does.
    if (about) {
      to->Cancel(*about, [this] { ++*cuts; });
      return;
    }
    ++*cuts;
    to->Cancel();
  }
  // The program's end was asked for: a watched call under way waits for
  // nothing, nor does the guard's own question. Seen by the asking thread
  // between its looks, and by the watchdog while that thread is in its
  // question; the only cut at the end for a call made outside the
  // interface's waits (the start's reads). Each call is cut once; called
  // with `lock` held (let go meanwhile). Whether it cut.
  std::optional<Clock::time_point> cutForTheEnd;
  bool CutForTheEnd(std::unique_lock<std::mutex>& hold) {
    if (!target.remote || !watched || !z8::serverattach::EveryAttachEnded()) return false;
    const std::optional<Clock::time_point> since = watched->CallSince();
    if (!since || cutForTheEnd == since) return false;
    cutForTheEnd = since;
    hold.unlock();
    own.Cancel();
    CutWatched();
    hold.lock();
    return true;
  }
  // The watched connection's generation now; called with `lock` held.
  unsigned WatchedGeneration() const { return watched ? watched->Generation() : 0; }
  void Ended() {
    const std::lock_guard<std::mutex> hold(lock);
    --threadsRunning;
    wake.notify_all();
  }
};

ArchiveGuard::ArchiveGuard(FbDatabase* watched)
    : watched_(watched), cuts_(std::make_shared<std::atomic<int>>(0)) {}

ArchiveGuard::~ArchiveGuard() { Stop(); }

void ArchiveGuard::Start(const Target& target) {
  if (shared_ && target_.database == target.database && target_.user == target.user &&
      target_.password == target.password && target_.remote == target.remote) {
    // The watched connection was made again: the guard's own is made again
    // too before a call of it runs long. One still held was made before the
    // server was lost, and may have broken with it unnoticed (a server
    // started again ends every connection, and nothing used the guard's
    // since): a question on it would take the server that is back for lost.
    if (target.remote) {
      {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->attachNow = true;
        shared_->renewOwn = true;
      }
      shared_->wake.notify_all();
    }
    return;
  }
  Stop();
  target_ = target;
  shared_ = std::make_shared<Shared>();
  shared_->timing = timing_;
  shared_->target = target;
  shared_->watched = watched_;
  shared_->cuts = cuts_;
  shared_->threadsRunning = target.remote ? 2 : 1;
  // On a server the guard's own connection is made at once, beside the
  // watched connection's first calls, and not when one of them has run long.
  shared_->attachNow = target.remote;
  if (watched_ && target.remote) watched_->SetCallsTimed(true);
  worker_ = std::thread(Work, shared_);
  if (target.remote) watchdog_ = std::thread(Watch, shared_);
}

void ArchiveGuard::Stop() {
  if (!shared_) return;
  std::shared_ptr<Shared> shared = std::move(shared_);
  {
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->stop = true;
    shared->context = nullptr;
    shared->listener = nullptr;
    shared->watched = nullptr;
  }
  shared->wake.notify_all();
  context_.reset();
  { const std::lock_guard<std::mutex> noCutUnderWay(shared->cutLock); }
  if (watched_) watched_->SetCallsTimed(false);
  // A question or an attach to a server that stopped answering would hold the
  // asking thread (and its last detach) until the network gives up: each is
  // cut, the attach included, again while the thread still runs (it may have
  // begun the next wait just after a cut). The threads are then joined: none
  // runs on into a client library that the program's end shuts down.
  {
    std::unique_lock<std::mutex> hold(shared->lock);
    const Clock::time_point until = Clock::now() + z8::servertiming::kStopWait;
    while (shared->threadsRunning > 0 && Clock::now() < until) {
      if (shared->target.remote) {
        hold.unlock();
        shared->own.Cancel();
        hold.lock();
      }
      shared->wake.wait_for(hold, kCutAgainAfter, [&] { return shared->threadsRunning == 0; });
    }
  }
  for (std::thread* t : {&worker_, &watchdog_})
    if (t->joinable()) t->join();
}

void ArchiveGuard::Ending() {
  if (!shared_) return;
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->ending = true;
  }
  shared_->wake.notify_all();
}

bool ArchiveGuard::Running() const { return shared_ != nullptr; }

bool ArchiveGuard::Guards(const std::string& database, const std::string& user) const {
  return shared_ && target_.database == database && target_.user == user;
}

void ArchiveGuard::SetTiming(const Timing& timing) {
  timing_ = timing;
  if (!shared_) return;
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->timing = timing;
  }
  shared_->wake.notify_all();
}

ArchiveGuard::Timing ArchiveGuard::timing() const { return timing_; }

void ArchiveGuard::Follow(Listener* listener) {
  if (!shared_) return;
  Unfollow();
  context_ = std::make_unique<QObject>();
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->listener = listener;
    shared_->context = context_.get();
    shared_->followedAnew = true;
  }
  shared_->wake.notify_all();
}

void ArchiveGuard::Unfollow() {
  if (shared_) {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->listener = nullptr;
    shared_->context = nullptr;
  }
  // Calls posted before are dropped with it.
  context_.reset();
}

bool ArchiveGuard::FollowedBy(const Listener* listener) const {
  if (!shared_) return false;
  const std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->listener == listener;
}

void ArchiveGuard::CheckNow() {
  if (!shared_) return;
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->checkNow = true;
  }
  shared_->wake.notify_all();
}

void ArchiveGuard::NoteLost() {
  if (!shared_) return;
  const std::lock_guard<std::mutex> hold(shared_->lock);
  if (shared_->listener) shared_->lost = true;
}

int ArchiveGuard::Cuts() const { return cuts_->load(); }

std::vector<FbConnectionIdentity> ArchiveGuard::TakeConnectionsLetGo() {
  if (!shared_) return {};
  const std::lock_guard<std::mutex> hold(shared_->lock);
  return std::exchange(shared_->letGo, {});
}

void ArchiveGuard::Work(const std::shared_ptr<Shared>& s) {
  // Prepared once a connection: a check that finds nothing costs a snapshot
  // and one short read.
  ArchiveChangeReader reader(s->own);
  // The count last told; none after a listener was set or the server lost.
  bool told = false;
  std::int64_t last = 0;
  // When the server last answered: a watched call is asked about once it has
  // run past probeAfter both from its start and from that answer, so that a
  // long call on a working network costs one question every probeAfter.
  Clock::time_point answered = Clock::now();
  std::unique_lock<std::mutex> hold(s->lock);
  Clock::time_point nextTick = Clock::now() + s->timing.tick;
  for (;;) {
    bool probe = false;
    while (!s->stop) {
      const Clock::time_point now = Clock::now();
      if (s->followedAnew) {
        s->followedAnew = false;
        told = false;
        nextTick = now + s->timing.tick;
      }
      if (s->checkNow || (s->listener && now >= nextTick)) break;
      if (s->attachNow && (s->renewOwn || !s->own.Connected())) break;
      s->attachNow = false;
      Clock::time_point wakeAt = s->listener ? nextTick : now + std::chrono::hours(1);
      if (s->target.remote && s->watched) {
        if (s->CutForTheEnd(hold)) continue;
        if (const std::optional<Clock::time_point> since = s->watched->CallSince()) {
          if (now - std::max(*since, answered) >= s->timing.probeAfter) {
            probe = true;
            break;
          }
          wakeAt = std::min(wakeAt, now + z8::servertiming::kEndSeenWithin);
        }
        wakeAt = std::min(wakeAt, now + s->timing.probeAfter / kLooksPerProbe);
      }
      s->wake.wait_until(hold, wakeAt);
    }
    if (s->stop) break;
    const bool check = s->checkNow || (s->listener && Clock::now() >= nextTick);
    const bool renew = s->renewOwn;
    s->checkNow = false;
    s->attachNow = false;
    s->renewOwn = false;
    const Target target = s->target;
    const Timing timing = s->timing;
    s->cutAtDeadline = false;

    std::optional<ArchiveChangeCount> count;
    bool failed = false;
    bool serverFault = false;
    // A failure of the client library: whether it says the server is lost.
    auto note = [&](const std::exception& e, bool attaching) {
      failed = true;
      const auto* engine = dynamic_cast<const FbError*>(&e);
      if (!engine) return;
      const z8::archive::ArchiveFault fault = z8::archive::FaultOf(*engine);
      // An attach that gave up on the server's greeting ("connection
      // rejected") heard nothing from it; a refusal in words is an answer.
      serverFault = fault == z8::archive::ArchiveFault::ServerLost ||
                    (attaching && fault == z8::archive::ArchiveFault::Other);
    };
    // What a failure found lost: the watched connection as it is when the
    // attach or the question begins.
    unsigned about = s->WatchedGeneration();
    if (renew && s->own.Connected()) {
      hold.unlock();
      bool ended = true;
      try {
        s->own.Detach();
      } catch (const FbError&) {
        // A connection that broke is let go all the same.
        ended = false;
      }
      hold.lock();
      if (!ended) s->letGo.push_back(s->own.Identity());
      if (s->stop) break;
    }
    if (!s->own.Connected()) {
      // Not a question: a slow server's attach (its greeting, its login) is
      // waited for by the rule of every attach to a server, the module's
      // own included, and never taken for an answer that did not come.
      hold.unlock();
      try {
        s->own.Attach(target.database, target.user, target.password, timing.connectTimeoutSeconds,
                      timing.loginSeconds);
      } catch (const std::exception& e) {
        note(e, true);
      }
      hold.lock();
      if (s->stop) break;
      if (!failed && !s->cutAtDeadline) answered = Clock::now();
    }
    if (!failed && !s->cutAtDeadline && (check || probe)) {
      // Only the wait for this answer counts against the deadline.
      s->busy = true;
      s->busySince = Clock::now();
      about = s->WatchedGeneration();
      s->busyAbout = about;
      s->wake.notify_all();
      hold.unlock();
      try {
        if (check) {
          count = reader.Read();
          if (count && count->unfolded > kUnfoldedArchiveChanges) FoldArchiveChanges(s->own);
        } else {
          // A question that takes no lock: an upgrade changing the archive's
          // tables under a long call must not make it wait.
          s->own.ServerVersion();
        }
      } catch (const std::exception& e) {
        note(e, false);
      }
      hold.lock();
      s->busy = false;
      if (s->stop) break;
    }
    if (s->cutAtDeadline) {
      // The watchdog said lost already; whatever came back is not trusted.
      failed = true;
      serverFault = true;
    }
    // A connection that lost its server is let go; one that was only refused
    // a read (a user without rights on the count) is kept for the next check.
    if (failed && serverFault) {
      hold.unlock();
      const bool wasConnected = s->own.Connected();
      try {
        s->own.Detach();
      } catch (const FbError&) {
        // A connection that is cut is let go all the same.
      }
      hold.lock();
      if (wasConnected) s->letGo.push_back(s->own.Identity());
      if (s->stop) break;
    }
    const Clock::time_point now = Clock::now();
    if (!failed || !serverFault) {
      // Any answer of the server, a refusal included, says it is there.
      answered = now;
    }
    if (!failed) {
      if (s->lost) {
        s->lost = false;
        told = false;
        s->Post([](Listener& l) { l.ArchiveBack(); });
      }
      if (check && count && s->listener && (!told || count->total != last)) {
        told = true;
        last = count->total;
        const std::int64_t total = count->total;
        s->Post([total](Listener& l) { l.ArchiveChanged(total); });
      }
      if (check) nextTick = now + timing.tick;
      continue;
    }
    told = false;
    // Any other failure (a refused login, an archive moved away) is the
    // user's next command's to tell; the check is only made again.
    if (serverFault && !s->cutAtDeadline) {
      // The server refused the connection or closed it: a watched call
      // still waiting on it waits for nothing.
      if (s->watched && target.remote && s->watched->CallSince()) {
        hold.unlock();
        s->CutWatched(about);
        hold.lock();
        if (s->stop) break;
      }
      if (!s->lost) {
        s->lost = true;
        s->Post([](Listener& l) { l.ArchiveLost(); });
      }
    }
    if (check) nextTick = now + (s->lost ? timing.retry : timing.tick);
  }
  hold.unlock();
  try {
    s->own.Detach();
  } catch (const FbError&) {
  }
  s->Ended();
}

void ArchiveGuard::Watch(const std::shared_ptr<Shared>& s) {
  std::unique_lock<std::mutex> hold(s->lock);
  while (!s->stop) {
    if (s->ending && s->watched) {
      // The connection ends: a call of it that runs past the goodbye meets a
      // network that stopped, and nothing waits for its answer.
      if (const std::optional<Clock::time_point> since = s->watched->CallSince()) {
        const Clock::time_point due = *since + z8::servertiming::kGoodbye;
        if (Clock::now() < due) {
          s->wake.wait_until(hold, due);
          continue;
        }
        if (s->cutEndingCall != since) {
          s->cutEndingCall = since;
          hold.unlock();
          s->CutWatched();
          hold.lock();
          continue;
        }
      }
    }
    if (!s->busy || s->cutAtDeadline) {
      if (s->ending && s->watched)
        s->wake.wait_for(hold, z8::servertiming::kGoodbye / 4);
      else
        s->wake.wait(hold);
      continue;
    }
    // The asking thread is in its question: the end is seen here.
    if (s->CutForTheEnd(hold)) continue;
    const Clock::time_point due = s->busySince + s->timing.deadline;
    if (Clock::now() < due) {
      const auto look = s->ending ? z8::servertiming::kGoodbye / 4 : z8::servertiming::kEndSeenWithin;
      s->wake.wait_until(hold, std::min(due, Clock::now() + look));
      continue;
    }
    // The server took the connection and stopped answering (a pulled cable,
    // a dropped tunnel): nothing tells the client, so the deadline does.
    s->cutAtDeadline = true;
    const bool tell = !s->lost;
    s->lost = true;
    if (tell) s->Post([](Listener& l) { l.ArchiveLost(); });
    // The watched connection is cut when the server is found lost, and
    // whenever a call of it is waiting: not a connection made again
    // meanwhile that nothing waits on, nor one made again since the question
    // began, whose calls went to a server the question never asked about.
    const bool cut = s->watched && (tell || s->watched->CallSince());
    const unsigned about = s->busyAbout;
    hold.unlock();
    s->own.Cancel();
    if (cut) s->CutWatched(about);
    hold.lock();
  }
  hold.unlock();
  s->Ended();
}
