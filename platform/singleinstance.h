#pragma once
// One running copy of the program per user. The first copy holds a lock file
// and listens on a local socket; a later copy finds the lock taken, asks the
// first copy over the socket to bring its window to the front, and learns
// what the first copy did: brought its window or box forward, or could not
// now because it is starting or busy (its thread blocked in a connection to a
// server, or waiting on one), which the later start then says.
// The first copy listens on a thread of its own, so that it answers at once
// whatever its own thread is doing; its own thread brings the window forward.
// A first copy whose end has begun no longer listens, or no longer answers
// (its end asked for, its thread still blocked): a later copy then finds the
// lock taken and nobody that answers, and may wait for the lock to be free.
// A copy that takes the request and keeps it without an answer is blocked as
// a whole (its listener too): no end of its own comes, and a later start
// finds it so within the ask's bound.
// A first copy that could not listen at all, because something that is not
// its socket holds the channel's name, is found so at once: waiting would not
// bring its end. So is one whose channel could not be made at its start for
// whatever reason, once the name is free again (what held it removed): it
// keeps a record of that beside its lock, locked for as long as it holds the
// lock and its end has not begun, so that a record left by a copy that died
// counts for nothing, and only the record's lock is asked, never its content.
// The lock's name is opened once, without waiting on what lies there, and
// only a plain file there is locked (platform/ownlockfile.h).
// The lock file and the socket lie in one folder, by its full path: the
// user's own, which nobody else may enter (platform/runtimefolder.h), so that
// no one else can take the socket's name first. Either end also checks that
// the other is a process of the same user, and a later copy waits for an
// answer only within a bound: nothing another user does silences or stalls a
// start.

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "platform/ownlockfile.h"
#include "platform/runtimefolder.h"

class QThread;

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // What a later start learned from the copy that holds the lock.
  enum class FirstCopy {
    BroughtForward,  // its window or box came to the front
    Starting,        // it is starting and could not bring a window forward now
    Busy,            // it runs and could not bring its window forward now
    Ending,          // nobody answered: its end has begun, or it is blocked so
    Unreachable,     // it runs, and something that is not its socket holds the
                     // channel's name (ChannelTakenBy): nobody can ask it
    NotAnswering,    // it took the request and kept the connection without an
                     // answer within the bound: it runs and is blocked as a
                     // whole (its listener too), or it is no copy of ours
    WithoutChannel,  // it runs, and its channel could not be made at its start
                     // (ChannelFault), whatever lies at the name now: nobody
                     // can ask it
  };

  // `key` names the lock file and the socket, both in `folder` (made where
  // it is missing).
  SingleInstance(const QString& key, const QString& folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // How this copy meets a later start, once it is the first copy: on this
  // object's thread, `bringForward` brings the copy's window or box to the
  // front, or returns false when it cannot now (nothing shows yet, or the
  // thread waits on a server). A request that `bringForward` has not met
  // within a moment (the thread blocked in a connection, say), or met with
  // false, is answered with what this copy is doing: starting, or busy once
  // Started(); `bringForward` still runs for it when the thread comes to it.
  // Set before TakeOver(), so that a copy never answers before it can act.
  void SetBringForward(std::function<bool()> bringForward);
  // This copy's start is done: a request it cannot meet finds it busy.
  void Started();

  // Takes the lock if it is free now, without asking anyone: true when this
  // has become the first copy, which keeps the lock and listens for later
  // starts until destroyed.
  bool TakeOver();
  // After a TakeOver() that found the lock held by a copy (no LockFault(),
  // nothing else at the lock's name), asks that copy to come to the front;
  // Found() says what it answered. Off the thread that shows the windows, if
  // need be: it may run on another thread than this object's, which then
  // waits for it before it reads Found(). Gives up within moments once the
  // system asks this process to end (TerminationSignals) or StopListening()
  // was called.
  void AskTheFirstCopy();
  FirstCopy Found() const { return found_; }
  // After AskTheFirstCopy(): true when no copy answered (none listened, or
  // one took the request and closed it unanswered), that is, when the copy
  // holding the lock is ending.
  bool FirstCopyEnding() const { return found_ == FirstCopy::Ending; }
  // For a start that waits for an ending copy, after a TakeOver() that found
  // the lock held: asks once a copy that listens and answers by now (another
  // start took the lock first), after which Woke() is true and Found() says
  // what it answered.
  void WakeTheFirst();
  // How long a later start waits for the first copy's answer.
  static int AnswerBoundMs();
  bool Woke() const { return found_ != FirstCopy::Ending; }
  // Why the lock file could not be made (not: another copy holds it), naming
  // it; empty when it could. TakeOver() is then false, and nobody is asked.
  QString LockFault() const { return lockFault_; }
  // What holds the lock's name instead of a lock file (a folder, a FIFO, a
  // link, ...): the lock is not taken then, nothing waits on it, and nobody
  // is asked. PathKind::None when
  // nothing but a lock file, or nothing, lies there.
  PathKind LockTakenBy() const { return lockTakenBy_; }
  QString LockPath() const;
  // For a start that found the first copy Unreachable, and for a first copy
  // with a ChannelFault(): what holds the channel's name.
  PathKind ChannelTakenBy() const { return channelTakenBy_; }
  QString ChannelPath() const;
  // Where a first copy without its channel records that it runs so.
  QString NoChannelRecordPath() const;
  // Why the first copy is not listening for later starts, naming the socket;
  // empty when it listens (or is no first copy). It runs all the same; later
  // starts find nobody that answers.
  QString ChannelFault() const { return channelFault_; }
  // This copy's end has begun: later starts find nobody to ask, and a
  // request already taken is not answered. The lock is kept until this
  // object goes. A request of the system to end (TerminationSignals) counts
  // as this from the moment it comes, before the event loop has heard of it.
  void StopListening();

  // The default key: the program name and the user, so that users do not meet.
  static QString DefaultKey();

 private:
  class Listener;
  void Listen();
  // On this object's thread, for the listener's request `request`.
  void Meet(quint64 request);
  bool Ending() const;
  // NoAnswer: the connection closed unanswered (the copy ends); Silent: kept
  // open without an answer within the bound.
  enum class Answer { BroughtForward, Starting, Busy, NobodyListens, NoAnswer, Silent };
  FirstCopy AskFirstCopyToActivate();
  // Whether something that is not a socket holds the channel's name (kept in
  // channelTakenBy_): then no copy listens there, nor ever will while it runs.
  bool ChannelNameTaken();
  // Whether the copy that holds the lock cannot listen while it runs: its
  // channel's name is taken, or it recorded that it runs without its channel
  // (kept in withoutChannel_).
  bool FirstCopyCannotListen();
  // Whether a live copy holds a record that it runs without its channel.
  bool RecordedWithoutChannel() const;
  // The first copy's record that it runs without its channel, and its end.
  void RecordWithoutChannel();
  void DropNoChannelRecord();
  Answer AskOnce(int connectMs, int answerMs) const;
  // A connection to the first copy's socket, made by a process of this
  // user's; -1 when there is none (within `connectMs` for a full queue).
  int ConnectToTheFirst(int connectMs) const;
  // Nobody listening where something else than a socket holds the channel's
  // name, or where the copy recorded that it runs without its channel, is a
  // copy that cannot be reached, not one that ends.
  FirstCopy FoundBy(Answer answer) const;

  QString key_;
  QString folder_;
  OwnLockFile lock_;
  QString lockFault_;
  QString channelFault_;
  PathKind lockTakenBy_ = PathKind::None;
  PathKind channelTakenBy_ = PathKind::None;
  bool withoutChannel_ = false;
  // A first copy's record that it runs without its channel, held open and
  // locked until its end, and what it is; -1 when it keeps none.
  int noChannelRecord_ = -1;
  std::pair<dev_t, ino_t> recordFile_{};
  std::function<bool()> bringForward_;
  // The listener's thread and the listener on it; null for a later copy.
  QThread* thread_ = nullptr;
  Listener* listener_ = nullptr;
  FirstCopy found_ = FirstCopy::Ending;
  // Read by the listener's thread.
  std::atomic<bool> started_{false};
  std::atomic<bool> ending_{false};
};
