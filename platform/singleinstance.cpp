#include "platform/singleinstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {
const QByteArray kActivate = "activate\n";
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
  // Closing removes the socket file: a later start is refused at once
  // instead of handing its request to a copy that will not read it.
  if (server_) server_->close();
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      QByteArray request = socket->readAll();
      if (request.startsWith(kActivate.trimmed())) Q_EMIT activationRequested();
      socket->disconnectFromServer();
    });
  }
}

bool SingleInstance::AskFirstCopyToActivate() const {
  // The first copy may still be starting and not yet listening: a few short tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (AskOnce(500)) return true;
    QThread::msleep(100);
  }
  return false;
}

bool SingleInstance::AskOnce(int connectMs) const {
  QLocalSocket socket;
  socket.connectToServer(key_);
  if (!socket.waitForConnected(connectMs)) return false;
  socket.write(kActivate);
  const bool written = socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(500);
  return written;
}

bool SingleInstance::TakeOverOrWakeTheFirst() {
  if (TakeOver()) return true;
  // Nobody listening is refused at once: no wait here.
  woke_ = AskOnce(0);
  return false;
}
