#include "platform/singleinstance.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "platform/terminationsignals.h"

namespace {
const QByteArray kActivate = "activate\n";
// The first copy's answer: it has the request and brings its window up.
const QByteArray kActivated = "activated\n";
// How long a later copy waits for that answer. The first copy answers from
// its event loop, within moments even on a busy machine; one that does not
// answer within this is blocked or ending, and is not counted as woken.
constexpr int kAnswerWithinMs = 1500;
// The same, asked again and again under the splash while the first copy ends.
constexpr int kAnswerWhileWaitingMs = 250;
}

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
  if (server_) server_->close();
  lock_->unlock();
}

QString SingleInstance::DefaultKey() {
  return QStringLiteral("Zelmora8-%1").arg(static_cast<qulonglong>(getuid()));
}

bool SingleInstance::Acquire() {
  firstCopyEnding_ = false;
  if (TakeOver()) return true;
  firstCopyEnding_ = !AskFirstCopyToActivate();
  return false;
}

bool SingleInstance::TakeOver() {
  if (server_) return true;
  if (!lock_->tryLock(0)) return false;
  Listen();
  return true;
}

void SingleInstance::Listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by a copy that crashed would block listening; we hold the
  // lock, so no live copy owns it.
  QLocalServer::removeServer(key_);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  server_->listen(key_);
}

void SingleInstance::StopListening() {
  ending_ = true;
  // Closing removes the socket file: a later start is refused at once
  // instead of handing its request to a copy that will not read it.
  if (server_) server_->close();
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QByteArray request = socket->readAll();
      // A copy whose end was asked for (its event loop may not have heard
      // yet) brings nothing up: the later start is left to wait for its end.
      if (request.startsWith(kActivate.trimmed()) && !ending_ && !TerminationSignals::Requested()) {
        Q_EMIT activationRequested();
        socket->write(kActivated);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::AskFirstCopyToActivate() const {
  // The first copy may still be starting and not yet listening: a few short
  // tries. One that took the request and did not answer is not asked again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Answer answer = AskOnce(500, kAnswerWithinMs);
    if (answer != Answer::NobodyListens) return answer == Answer::Woken;
    QThread::msleep(100);
  }
  return false;
}

SingleInstance::Answer SingleInstance::AskOnce(int connectMs, int answerMs) const {
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(connectMs)) return Answer::NobodyListens;
  // Taken into the listener's queue is not heard: a copy whose thread is
  // blocked (in a connection to a server, say) or ending never reads it.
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
  return answer.startsWith(kActivated) ? Answer::Woken : Answer::NoAnswer;
}

bool SingleInstance::TakeOverOrWakeTheFirst() {
  if (TakeOver()) return true;
  // Nobody listening is refused at once: no wait here.
  woke_ = AskOnce(0, kAnswerWhileWaitingMs) == Answer::Woken;
  return false;
}
