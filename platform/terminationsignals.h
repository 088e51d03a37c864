#pragma once
// The requests of the system to end the program (SIGTERM, SIGINT, SIGHUP),
// delivered as a signal on the thread that owns the object, so that the
// program ends the way closing its window ends it.
//
// The embedded database engine installs handlers of its own for these signals
// when it starts; it passes each signal on to a handler that was there before
// it, and otherwise keeps the process running. Create this object before the
// first database call.

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  // Puts these handlers back over the ones the engine installed when it
  // started, so that a request reaches the program alone: the engine's own
  // answer, a shutdown on a thread of its own, would race the program's
  // orderly end and could bring the process down inside the client library.
  void Reclaim();

 Q_SIGNALS:
  void terminationRequested(int signalNumber);

 private:
  void OnReadable();
  QSocketNotifier* notifier_ = nullptr;
};
