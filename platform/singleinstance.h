#pragma once
// One running copy of the program per user. The first copy holds a lock file
// and listens on a local socket; a later copy finds the lock taken, asks the
// first copy over the socket to bring its window to the front, and ends once
// the first copy answered that it does.
// A first copy whose end has begun no longer listens, or no longer answers
// (its end asked for, its thread still blocked): a later copy then finds the
// lock taken and nobody that answers, and may wait for the lock to be free.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `key` names the lock file and the socket; `lockFolder` holds the lock file
  // (the user's runtime folder when empty).
  explicit SingleInstance(const QString& key, const QString& lockFolder = QString(),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this is the first copy: it keeps the lock and listens for later
  // starts until destroyed. False when another copy runs; that copy has then been
  // asked to come to the front (as far as it could be reached).
  bool Acquire();
  // After an Acquire() that found the lock taken: true when no copy answered
  // (none listened, or one took the request and said nothing within a
  // moment), that is, when the copy holding the lock is ending or blocked.
  bool FirstCopyEnding() const { return firstCopyEnding_; }
  // Takes the lock if it is free now, without asking anyone: true when this
  // has become the first copy.
  bool TakeOver();
  // For a start that waits for an ending copy: takes the lock if it is free
  // now (true), or else wakes a copy that listens and answers by now
  // (another start took the lock first), after which Woke() is true.
  bool TakeOverOrWakeTheFirst();
  bool Woke() const { return woke_; }
  // This copy's end has begun: later starts find nobody to ask, and a
  // request already taken is not answered. The lock is kept until this
  // object goes. A request of the system to end (TerminationSignals) counts
  // as this from the moment it comes, before the event loop has heard of it.
  void StopListening();

  // The default key: the program name and the user, so that users do not meet.
  static QString DefaultKey();

 Q_SIGNALS:
  // A later start asked this copy to bring its main window to the front.
  void activationRequested();

 private:
  void OnNewConnection();
  void Listen();
  bool AskFirstCopyToActivate() const;
  enum class Answer { Woken, NobodyListens, NoAnswer };
  Answer AskOnce(int connectMs, int answerMs) const;

  QString key_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  bool firstCopyEnding_ = false;
  bool woke_ = false;
  bool ending_ = false;
};
