#include "archive/archivefollower.h"

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "archive/archivechanges.h"
#include "archive/archivefault.h"
#include "platform/fbdatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long Stop waits for a thread it cut before it lets it end by itself.
constexpr auto kStopWait = std::chrono::milliseconds(1500);

}  // namespace

struct ArchiveFollower::Shared {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  bool checkNow = false;
  Timing timing;
  Target target;
  // Where the listener's calls are posted; null once stopped.
  QObject* context = nullptr;
  Listener* listener = nullptr;
  // The check or try under way, and whether the deadline cut it.
  bool busy = false;
  Clock::time_point busySince;
  bool cutAtDeadline = false;
  bool lost = false;
  int threadsRunning = 2;
  // The follower's own connection: only the worker uses it, others may cut it.
  FbDatabase own;

  // Called with `lock` held.
  void Post(std::function<void(Listener&)> call) {
    if (!context || !listener) return;
    Listener* to = listener;
    QMetaObject::invokeMethod(
        context, [to, call = std::move(call)] { call(*to); }, Qt::QueuedConnection);
  }
  void Ended() {
    const std::lock_guard<std::mutex> hold(lock);
    --threadsRunning;
    wake.notify_all();
  }
};

ArchiveFollower::ArchiveFollower(Listener* listener) : listener_(listener) {}

ArchiveFollower::~ArchiveFollower() { Stop(); }

void ArchiveFollower::Start(const Target& target) {
  Stop();
  target_ = target;
  context_ = std::make_unique<QObject>();
  shared_ = std::make_shared<Shared>();
  shared_->timing = timing_;
  shared_->target = target;
  shared_->context = context_.get();
  shared_->listener = listener_;
  worker_ = std::thread(Work, shared_);
  watchdog_ = std::thread(Watch, shared_);
}

void ArchiveFollower::Stop() {
  if (!shared_) return;
  std::shared_ptr<Shared> shared = std::move(shared_);
  {
    const std::lock_guard<std::mutex> hold(shared->lock);
    shared->stop = true;
    shared->context = nullptr;
    shared->listener = nullptr;
  }
  shared->wake.notify_all();
  // A check through a server that stopped answering would hold the worker
  // (and its last detach) until the network gives up.
  if (shared->target.remote) shared->own.Cancel();
  bool ended = false;
  {
    std::unique_lock<std::mutex> hold(shared->lock);
    ended = shared->wake.wait_for(hold, kStopWait, [&] { return shared->threadsRunning == 0; });
  }
  for (std::thread* t : {&worker_, &watchdog_}) {
    if (!t->joinable()) continue;
    if (ended)
      t->join();
    else
      t->detach();  // it holds the shared state and ends by itself
  }
  // Calls posted before the stop are dropped with their context.
  context_.reset();
}

bool ArchiveFollower::Running() const { return shared_ != nullptr; }

bool ArchiveFollower::Follows(const std::string& database, const std::string& user) const {
  return shared_ && target_.database == database && target_.user == user;
}

void ArchiveFollower::SetTiming(const Timing& timing) {
  timing_ = timing;
  if (!shared_) return;
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->timing = timing;
  }
  shared_->wake.notify_all();
}

ArchiveFollower::Timing ArchiveFollower::timing() const { return timing_; }

void ArchiveFollower::CheckNow() {
  if (!shared_) return;
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->checkNow = true;
  }
  shared_->wake.notify_all();
}

void ArchiveFollower::NoteLost() {
  if (!shared_) return;
  const std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->lost = true;
}

void ArchiveFollower::Work(const std::shared_ptr<Shared>& s) {
  // Prepared once a connection: a check that finds nothing costs a snapshot
  // and one short read.
  ArchiveChangeReader reader(s->own);
  // The count last told; none after a start or a loss.
  bool told = false;
  std::int64_t last = 0;
  // The first check waits a tick: the window's own first reading and paint
  // come first, and what changed meanwhile is told by that check.
  std::unique_lock<std::mutex> hold(s->lock);
  Clock::time_point next = Clock::now() + s->timing.tick;
  for (;;) {
    s->wake.wait_until(hold, next, [&] { return s->stop || s->checkNow || Clock::now() >= next; });
    if (s->stop) break;
    s->checkNow = false;
    const Target target = s->target;
    const Timing timing = s->timing;
    s->busy = true;
    s->busySince = Clock::now();
    s->cutAtDeadline = false;
    s->wake.notify_all();
    hold.unlock();

    std::optional<ArchiveChangeCount> count;
    bool failed = false;
    bool serverFault = false;
    try {
      if (!s->own.Connected())
        s->own.Attach(target.database, target.user, target.password, timing.connectTimeoutSeconds);
      count = reader.Read();
      if (count && count->unfolded > kUnfoldedArchiveChanges) FoldArchiveChanges(s->own);
    } catch (const FbError& e) {
      failed = true;
      serverFault = z8::archive::FaultOf(e) == z8::archive::ArchiveFault::ServerLost;
    } catch (const std::exception&) {
      failed = true;
    }

    hold.lock();
    s->busy = false;
    if (s->stop) break;
    if (s->cutAtDeadline) {
      // The watchdog said lost already; whatever came back is not trusted.
      failed = true;
      serverFault = true;
    }
    // A connection that lost its server is let go; one that was only refused
    // a read (a user without rights on the count) is kept for the next check.
    if (failed && serverFault) {
      hold.unlock();
      try {
        s->own.Detach();
      } catch (const FbError&) {
        // A connection that is cut is let go all the same.
      }
      hold.lock();
      if (s->stop) break;
    }
    if (!failed) {
      if (s->lost) {
        s->lost = false;
        told = false;
        s->Post([](Listener& l) { l.ArchiveBack(); });
      }
      if (count && (!told || count->total != last)) {
        told = true;
        last = count->total;
        const std::int64_t total = count->total;
        s->Post([total](Listener& l) { l.ArchiveChanged(total); });
      }
      next = Clock::now() + timing.tick;
      continue;
    }
    told = false;
    // Any other failure (a refused login, an archive moved away) is the
    // user's next command's to tell; the check is only made again. A server
    // that closed the connection broke the data module's as well: its next
    // call says so by itself, nothing to cut.
    if (serverFault && !s->lost) {
      s->lost = true;
      s->Post([](Listener& l) { l.ArchiveLost(); });
    }
    next = Clock::now() + (s->lost ? timing.retry : timing.tick);
  }
  hold.unlock();
  try {
    s->own.Detach();
  } catch (const FbError&) {
  }
  s->Ended();
}

void ArchiveFollower::Watch(const std::shared_ptr<Shared>& s) {
  std::unique_lock<std::mutex> hold(s->lock);
  while (!s->stop) {
    if (!s->busy || s->cutAtDeadline || !s->target.remote) {
      s->wake.wait(hold);
      continue;
    }
    const Clock::time_point due = s->busySince + s->timing.deadline;
    if (Clock::now() < due) {
      s->wake.wait_until(hold, due);
      continue;
    }
    // The server took the connection and stopped answering (a pulled cable,
    // a dropped tunnel): nothing tells the client, so the deadline does.
    s->cutAtDeadline = true;
    const bool tell = !s->lost;
    s->lost = true;
    if (tell) s->Post([](Listener& l) { l.ArchiveLost(); });
    FbDatabase* cut = s->target.cut;
    hold.unlock();
    s->own.Cancel();
    if (tell && cut) cut->Cancel();
    hold.lock();
  }
  hold.unlock();
  s->Ended();
}
