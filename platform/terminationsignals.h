#pragma once
// The requests of the system to end the program (SIGTERM, SIGINT, SIGHUP),
// delivered as a signal on the thread that owns the object, so that the
// program ends the way closing its window ends it.
//
// The embedded database engine installs handlers of its own for SIGTERM and
// SIGINT, once in the life of the process, at the first connection asked of
// the client library. Its handler would answer a request with a shutdown on a
// thread of its own, racing the program's orderly end, and could bring the
// process down inside the client library. So the engine is made to install
// them first, here, and these handlers are set over them: from then on a
// request reaches the program alone.
//
// A request cuts every attach to a server under way at once, and refuses any
// later one (platform/serverattach.h): the thread that would hear it may be
// blocked in such an attach, on a host that never answers the connection.

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Sets the handlers if Install() has not: a request that came since
  // Install() is delivered once the event loop turns.
  explicit TerminationSignals(QObject* parent = nullptr);
  // Sets the handlers for the whole process before any object of this class
  // exists (the program's first step, before its application object), so
  // that a request from then on is kept for the object that comes.
  static void Install();
  // After Install(), the program is ending by then: a later request has
  // nothing left to ask and is let go, not answered by the system's default,
  // which would end the program in the middle of its end, with a status of
  // its own. Otherwise the system's default is back.
  ~TerminationSignals() override;
  // Whether a request came since the handlers were set (from the signal on,
  // before the event loop delivers it); false again once the object goes.
  static bool Requested();

 Q_SIGNALS:
  void terminationRequested(int signalNumber);

 private:
  void OnReadable();
  QSocketNotifier* notifier_ = nullptr;
};
