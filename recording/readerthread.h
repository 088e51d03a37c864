#pragma once
// What the two electrocardiographs' reader threads share: a thread created
// paused, which repeats one pass of reading while it runs, pauses between two
// passes, and hands notifications to the receiving window's thread, waiting
// until the window has handled them.
//
// Pausing is cooperative: Suspend asks the thread to stop at the end of its pass
// and waits until it has (at most one transport read time-out). A thread that
// waits for its notification to be handled gives that wait up at once, so the
// user-interface thread may call Suspend, Stop or the destructor from inside the
// notification handler, or while a notification is queued, without a deadlock;
// a queued notification that the thread has given up is not delivered.
//
// The reader object and its receiving window belong to the user-interface
// thread: notifications are run there through a relay object of the reader's
// own, which also keeps them from reaching a window that has been destroyed.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <QObject>
#include <QPointer>

struct ReaderPendingCall;

class TReaderThread {
 public:
  // Made on the user-interface thread.
  TReaderThread();
  TReaderThread(const TReaderThread&) = delete;
  TReaderThread& operator=(const TReaderThread&) = delete;
  // A subclass calls Terminate in its own destructor, before the members that
  // Pass uses are gone.
  virtual ~TReaderThread();

  // Lets the thread run its passes (starting it the first time).
  void Resume();
  // Asks for a pause and returns once the thread stands between two passes.
  void Suspend();
  // The window that gets the notifications; not owned, may be null.
  void SetReceiver(QObject* receiver);
  // Not running: never resumed, paused or ended.
  bool Suspended() const;
  // The thread waits for a notification to be handled.
  bool NotificationPending() const;
  // Ends the thread and waits for it; it finishes at most the transport read it
  // is in. Nothing runs after this.
  void Terminate();

 protected:
  // One pass of reading; runs on the reader thread.
  virtual void Pass() = 0;
  // A pause or the end has been asked for: a long pass should return.
  bool Interrupted() const { return interrupted_.load(std::memory_order_acquire); }
  // Runs `call` with the receiver on the user-interface thread and waits until
  // it has returned. False when the call was not made: the thread is being
  // paused or ended, or there is no receiver (any more).
  bool RunOnReceiverThread(std::function<void(QObject* receiver)> call);

 private:
  void Loop();
  void Abandon(const std::shared_ptr<ReaderPendingCall>& call);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool runWanted_ = false;   // Resume asked for passes
  bool ending_ = false;      // Terminate asked for the end
  bool parked_ = true;       // the thread stands between passes (or never started)
  std::shared_ptr<ReaderPendingCall> pending_;  // the notification the thread waits for
  std::atomic<bool> interrupted_{false};
  std::thread thread_;
  QObject relay_;                 // lives on the user-interface thread
  QPointer<QObject> receiver_;    // user-interface thread only
  std::atomic<bool> hasReceiver_{false};
};
