#include "recording/readerthread.h"

#include <pthread.h>
#include <sched.h>

#include <QMetaObject>
#include <QObject>

// A notification on its way to the receiver's thread.
struct ReaderPendingCall {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;   // the call has returned, or will never be made
  bool abandoned = false;  // the reader stopped waiting: the call must not be made
  bool ran = false;        // the call was made
  std::function<void(QObject*)> call;
};

namespace {

// Qt hands a queued call to the other thread under its own locks, which a thread
// sanitizer cannot see; taking this one on both sides makes the hand-over of the
// call's data visible to it as well. It is never held while a call runs.
std::mutex& HandOverMutex() {
  static std::mutex mutex;
  return mutex;
}

// Owned by the queued call: when Qt destroys the call, run or dropped with its
// receiver, the reader stops waiting for it.
struct Completion {
  explicit Completion(std::shared_ptr<ReaderPendingCall> call) : pending(std::move(call)) {}
  ~Completion() {
    std::lock_guard lock(pending->mutex);
    pending->finished = true;
    pending->done.notify_all();
  }
  std::shared_ptr<ReaderPendingCall> pending;
};

// A reader that is late loses samples, so it asks for a real-time priority
// above every ordinary thread. Without the right to it (the usual case for a
// user's program) it runs at normal priority; it spends its time waiting on the
// device either way.
void RaisePriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

TReaderThread::TReaderThread() = default;

TReaderThread::~TReaderThread() { Terminate(); }

void TReaderThread::SetReceiver(QObject* receiver) {
  receiver_ = receiver;
  hasReceiver_.store(receiver != nullptr, std::memory_order_release);
}

void TReaderThread::Resume() {
  std::lock_guard lock(mutex_);
  if (ending_ || runWanted_) return;
  runWanted_ = true;
  interrupted_.store(false, std::memory_order_release);
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  changed_.notify_all();
}

void TReaderThread::Suspend() {
  std::shared_ptr<ReaderPendingCall> pending;
  {
    std::lock_guard lock(mutex_);
    if (!runWanted_) return;
    runWanted_ = false;
    interrupted_.store(true, std::memory_order_release);
    pending = pending_;
  }
  Abandon(pending);
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return parked_; });
}

bool TReaderThread::Suspended() const {
  std::lock_guard lock(mutex_);
  return !runWanted_;
}

bool TReaderThread::NotificationPending() const {
  std::lock_guard lock(mutex_);
  return pending_ != nullptr;
}

void TReaderThread::Terminate() {
  std::shared_ptr<ReaderPendingCall> pending;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    runWanted_ = false;
    interrupted_.store(true, std::memory_order_release);
    pending = pending_;
    changed_.notify_all();
  }
  Abandon(pending);
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void TReaderThread::Abandon(const std::shared_ptr<ReaderPendingCall>& call) {
  if (!call) return;
  std::lock_guard lock(call->mutex);
  call->abandoned = true;
  call->done.notify_all();
}

void TReaderThread::Loop() {
  RaisePriority();
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!runWanted_ || ending_) {
        parked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return runWanted_ || ending_; });
        if (ending_) return;
      }
      parked_ = false;
    }
    Pass();
  }
}

bool TReaderThread::RunOnReceiverThread(std::function<void(QObject*)> call) {
  if (!hasReceiver_.load(std::memory_order_acquire)) return false;
  auto pending = std::make_shared<ReaderPendingCall>();
  pending->call = std::move(call);
  {
    std::lock_guard lock(mutex_);
    if (!runWanted_ || ending_) return false;
    pending_ = pending;
  }
  {
    std::lock_guard handOver(HandOverMutex());
    auto completion = std::make_shared<Completion>(pending);
    // Queued to the relay: the receiving window only ever sees the notification
    // itself, sent on its own thread.
    QMetaObject::invokeMethod(
        &relay_,
        [this, completion] {
          std::function<void(QObject*)> run;
          {
            std::lock_guard handOver(HandOverMutex());
            std::lock_guard lock(completion->pending->mutex);
            if (completion->pending->abandoned) return;
            completion->pending->ran = true;
            run = completion->pending->call;
          }
          // Not abandoned: the reader waits, so this object still exists.
          if (QObject* receiver = receiver_.data()) run(receiver);
        },
        Qt::QueuedConnection);
  }
  bool made;
  {
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished || pending->abandoned; });
    made = pending->ran;
  }
  std::lock_guard lock(mutex_);
  pending_.reset();
  return made;
}
