#include "platform/singleinstance.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/terminationsignals.h"

namespace {
const QByteArray kActivate = "activate\n";
// The first copy's answers: it brought its window or box forward; it could
// not, being still starting; it could not, being busy in its run.
const QByteArray kActivated = "activated\n";
const QByteArray kStarting = "starting\n";
const QByteArray kBusy = "busy\n";
// How long the listener waits for the copy's own thread to bring its window
// forward before it answers with what the copy is doing: a thread that turns
// its event loop comes to the request within moments, even on a busy machine;
// one that does not is blocked (in a connection to a server, say).
constexpr int kBroughtForwardWithinMs = 1000;
// How long a later copy waits for the answer. The listener answers by the
// bound above at the latest; a copy that does not answer within this is
// ending, and is not counted as answered.
constexpr int kAnswerWithinMs = 3000;

// Qt hands a queued call to the other thread under its own locks, which a
// thread sanitizer cannot see (the system's Qt is built without one); taking
// this one on both sides makes the hand-over of the call's data visible to it
// as well. It is never held while a call runs.
std::mutex& HandOverMutex() {
  static std::mutex handOver;
  return handOver;
}

// Runs `call` on the thread of `to`, queued.
void Queue(QObject* to, std::function<void()> call) {
  const std::lock_guard<std::mutex> handOver(HandOverMutex());
  QMetaObject::invokeMethod(
      to,
      [call = std::move(call)] {
        { const std::lock_guard<std::mutex> handOver(HandOverMutex()); }
        call();
      },
      Qt::QueuedConnection);
}

// Runs `call` on the thread of `to` and returns once it has, as a blocking
// queued call does; its end is told under a lock of its own, which the
// sanitizer sees, where Qt's wakes the caller under one it cannot see.
void Await(QObject* to, std::function<void()> call) {
  struct Done {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  const auto done = std::make_shared<Done>();
  Queue(to, [call = std::move(call), done] {
    call();
    {
      const std::lock_guard<std::mutex> hold(done->lock);
      done->done = true;
    }
    done->changed.notify_all();
  });
  std::unique_lock<std::mutex> hold(done->lock);
  done->changed.wait(hold, [&] { return done->done; });
}
}  // namespace

// Listens on the copy's socket on a thread of its own and answers each
// request: with what the copy's thread did about it, or, when that thread
// has not come to it within the bound, with what the copy is doing.
class SingleInstance::Listener : public QObject {
 public:
  explicit Listener(SingleInstance* copy) : copy_(copy) {}

  void Listen(const QString& key) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a copy that crashed would block listening; we
    // hold the lock, so no live copy owns it.
    QLocalServer::removeServer(key);
    connect(server_, &QLocalServer::newConnection, this, &Listener::OnNewConnection);
    server_->listen(key);
  }

  // Closing removes the socket file: a later start is refused at once
  // instead of handing its request to a copy that will not read it.
  void Close() {
    server_->close();
    for (auto& [request, socket] : waiting_)
      if (socket) socket->abort();
    waiting_.clear();
  }

  // Answers `request` with `found`; nothing (the connection closed
  // unanswered) when the copy is ending. A request answered already is left.
  void Answer(quint64 request, std::optional<FirstCopy> found) {
    const auto it = waiting_.find(request);
    if (it == waiting_.end()) return;
    QPointer<QLocalSocket> socket = it->second;
    waiting_.erase(it);
    if (!socket) return;
    if (found && !copy_->Ending()) {
      socket->write(*found == FirstCopy::BroughtForward ? kActivated
                    : *found == FirstCopy::Busy         ? kBusy
                                                        : kStarting);
      socket->flush();
    }
    socket->disconnectFromServer();
  }

 private:
  void OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        const QByteArray request = socket->readAll();
        // A copy whose end was asked for (its event loop may not have heard
        // yet) brings nothing up: the later start is left to wait for its end.
        if (!request.startsWith(kActivate.trimmed()) || copy_->Ending()) {
          socket->disconnectFromServer();
          return;
        }
        const quint64 asked = ++requests_;
        waiting_[asked] = socket;
        SingleInstance* copy = copy_;
        Queue(copy, [copy, asked] { copy->Meet(asked); });
        QTimer::singleShot(kBroughtForwardWithinMs, this, [this, asked] {
          Answer(asked, copy_->started_ ? FirstCopy::Busy : FirstCopy::Starting);
        });
      });
    }
  }

  SingleInstance* const copy_;
  QLocalServer* server_ = nullptr;
  quint64 requests_ = 0;
  std::map<quint64, QPointer<QLocalSocket>> waiting_;
};

SingleInstance::SingleInstance(const QString& key, const QString& lockFolder, QObject* parent)
    : QObject(parent), key_(key) {
  QString folder = lockFolder;
  if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  QDir().mkpath(folder);
  lock_ = std::make_unique<QLockFile>(QDir(folder).filePath(key + ".lock"));
  // The program runs for hours without touching the lock file: only a lock left
  // by a process that no longer exists is stale.
  lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (thread_) {
    Listener* listener = listener_;
    Await(listener, [listener] {
      listener->Close();
      delete listener;
    });
    thread_->quit();
    thread_->wait();
    delete thread_;
  }
  lock_->unlock();
}

QString SingleInstance::DefaultKey() {
  return QStringLiteral("Zelmora8-%1").arg(static_cast<qulonglong>(getuid()));
}

void SingleInstance::SetBringForward(std::function<bool()> bringForward) { bringForward_ = std::move(bringForward); }

void SingleInstance::Started() { started_ = true; }

bool SingleInstance::Ending() const { return ending_ || TerminationSignals::Requested(); }

bool SingleInstance::Acquire() {
  found_ = FirstCopy::Ending;
  if (TakeOver()) return true;
  found_ = AskFirstCopyToActivate();
  return false;
}

bool SingleInstance::TakeOver() {
  if (thread_) return true;
  if (!lock_->tryLock(0)) return false;
  Listen();
  return true;
}

void SingleInstance::Listen() {
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("SingleInstance"));
  listener_ = new Listener(this);
  listener_->moveToThread(thread_);
  thread_->start();
  // Listening once this returns: a later start from now on is answered.
  Listener* listener = listener_;
  const QString key = key_;
  Await(listener, [listener, key] { listener->Listen(key); });
}

void SingleInstance::StopListening() {
  ending_ = true;
  if (!thread_) return;
  Listener* listener = listener_;
  Await(listener, [listener] { listener->Close(); });
}

void SingleInstance::Meet(quint64 request) {
  std::optional<FirstCopy> found;
  if (!Ending()) {
    const bool brought = bringForward_ && bringForward_();
    found = brought ? FirstCopy::BroughtForward : started_ ? FirstCopy::Busy : FirstCopy::Starting;
  }
  Listener* listener = listener_;
  Queue(listener, [listener, request, found] { listener->Answer(request, found); });
}

SingleInstance::FirstCopy SingleInstance::AskFirstCopyToActivate() const {
  // The first copy may still be starting and not yet listening: a few short
  // tries. One that took the request and did not answer is not asked again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Answer answer = AskOnce(500, kAnswerWithinMs);
    if (answer != Answer::NobodyListens) return FoundBy(answer);
    QThread::msleep(100);
  }
  return FirstCopy::Ending;
}

SingleInstance::FirstCopy SingleInstance::FoundBy(Answer answer) {
  switch (answer) {
    case Answer::BroughtForward:
      return FirstCopy::BroughtForward;
    case Answer::Starting:
      return FirstCopy::Starting;
    case Answer::Busy:
      return FirstCopy::Busy;
    case Answer::NobodyListens:
    case Answer::NoAnswer:
      break;
  }
  return FirstCopy::Ending;
}

SingleInstance::Answer SingleInstance::AskOnce(int connectMs, int answerMs) const {
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(connectMs)) return Answer::NobodyListens;
  // Taken into the listener's queue is not heard: a copy that is ending
  // closes the request unanswered, and one blocked as a whole never reads it.
  // Only its answer counts.
  socket.write(kActivate);
  QByteArray answer;
  QElapsedTimer waited;
  waited.start();
  if (socket.waitForBytesWritten(answerMs)) {
    while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
      const qint64 left = answerMs - waited.elapsed();
      if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left))) break;
      answer += socket.readAll();
    }
    answer += socket.readAll();
  }
  socket.abort();
  if (answer.startsWith(kActivated)) return Answer::BroughtForward;
  if (answer.startsWith(kStarting)) return Answer::Starting;
  if (answer.startsWith(kBusy)) return Answer::Busy;
  return Answer::NoAnswer;
}

bool SingleInstance::TakeOverOrWakeTheFirst() {
  if (TakeOver()) return true;
  // Nobody listening is refused at once, and a copy that ends closes the
  // request at once: only a copy that answers keeps this start a moment.
  found_ = FoundBy(AskOnce(0, kAnswerWithinMs));
  return false;
}
