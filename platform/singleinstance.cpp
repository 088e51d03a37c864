#include "platform/singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/queuedcall.h"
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
// The turn in which a later copy's ask looks whether its own end was asked for.
constexpr int kAskTurnMs = 50;
// Beside the lock: the first copy's record that it runs without its channel.
const QString kNoChannelSuffix = QStringLiteral(".nochannel");

// Where a socket named `name` in the folder open as `folder` is reached: by
// the folder's full path, or, where that is longer than a local socket's
// address holds, through the open folder itself.
bool AddressIn(int folder, const QByteArray& path, const QByteArray& name, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  QByteArray full = path + '/' + name;
  if (full.size() >= static_cast<int>(sizeof address->sun_path))
    full = "/proc/self/fd/" + QByteArray::number(folder) + '/' + name;
  if (full.size() >= static_cast<int>(sizeof address->sun_path)) return false;
  std::memcpy(address->sun_path, full.constData(), static_cast<std::size_t>(full.size()));
  return true;
}

// Whether the process at the other end of a connected local socket is this
// user's.
bool SameUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

QString Fault(const QString& what, int error) {
  return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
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
  QueueCall(to, [call = std::move(call), done] {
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
  ~Listener() override { Close(); }

  // Listens on `folder`/`name`; what kept it from listening, else empty.
  QString Listen(const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    name_ = QFile::encodeName(name);
    folder_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return Fault(folder, errno);
    // A socket left by a copy that crashed would block listening; we hold
    // the lock, so no live copy owns it. Whatever else holds the name is
    // not ours to remove.
    struct stat there {};
    if (::fstatat(folder_, name_.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(there.st_mode))
      ::unlinkat(folder_, name_.constData(), 0);
    sockaddr_un address{};
    if (!AddressIn(folder_, QFile::encodeName(folder), name_, &address)) return Fault(path, ENAMETOOLONG);
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listening_ < 0) return Fault(path, errno);
    if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(listening_);
      listening_ = -1;
      return Fault(path, error);
    }
    // Owner-only as its folder is; then known by what it is, so that only
    // this socket is removed at the end, never one put under its name since.
    ::fchmodat(folder_, name_.constData(), S_IRUSR | S_IWUSR, 0);
    ::fstatat(folder_, name_.constData(), &bound_, AT_SYMLINK_NOFOLLOW);
    if (::listen(listening_, 16) != 0) {
      const int error = errno;
      Close();
      return Fault(path, error);
    }
    notifier_ = new QSocketNotifier(listening_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Listener::OnNewConnection);
    return QString();
  }

  // Closing removes the socket file: a later start is refused at once
  // instead of handing its request to a copy that will not read it.
  void Close() {
    delete notifier_;
    notifier_ = nullptr;
    if (listening_ >= 0) {
      ::close(listening_);
      listening_ = -1;
      struct stat there {};
      if (::fstatat(folder_, name_.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == bound_.st_dev &&
          there.st_ino == bound_.st_ino)
        ::unlinkat(folder_, name_.constData(), 0);
    }
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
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
    for (;;) {
      const int accepted = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (accepted < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Only this user's starts are heard (the folder keeps others out; this
      // holds wherever the socket lies).
      if (!SameUser(accepted)) {
        ::close(accepted);
        continue;
      }
      auto* socket = new QLocalSocket(this);
      if (!socket->setSocketDescriptor(accepted, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(accepted);
        delete socket;
        continue;
      }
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
        QueueCall(copy, [copy, asked] { copy->Meet(asked); });
        QTimer::singleShot(kBroughtForwardWithinMs, this, [this, asked] {
          Answer(asked, copy_->started_ ? FirstCopy::Busy : FirstCopy::Starting);
        });
      });
    }
  }

  SingleInstance* const copy_;
  QByteArray name_;
  int folder_ = -1;
  int listening_ = -1;
  struct stat bound_ {};
  QSocketNotifier* notifier_ = nullptr;
  quint64 requests_ = 0;
  std::map<quint64, QPointer<QLocalSocket>> waiting_;
};

SingleInstance::SingleInstance(const QString& key, const QString& folder, QObject* parent)
    : QObject(parent), key_(key), folder_(folder), lock_(QDir(folder).filePath(key + ".lock")) {
  QDir().mkpath(folder);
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
  // Before the lock: a record of a copy that no longer holds it would send
  // the next start to a window that is gone.
  DropNoChannelRecord();
  lock_.Unlock();
}

QString SingleInstance::DefaultKey() {
  return QStringLiteral("Zelmora8-%1").arg(static_cast<qulonglong>(getuid()));
}

void SingleInstance::SetBringForward(std::function<bool()> bringForward) { bringForward_ = std::move(bringForward); }

void SingleInstance::Started() { started_ = true; }

bool SingleInstance::Ending() const { return ending_ || TerminationSignals::Requested(); }

void SingleInstance::AskTheFirstCopy() {
  found_ = FirstCopy::Ending;
  // A lock that cannot be made is nobody's: there is no copy to ask.
  if (!lockFault_.isEmpty() || lockTakenBy_ != PathKind::None) return;
  found_ = AskFirstCopyToActivate();
}

QString SingleInstance::LockPath() const { return QDir(folder_).filePath(key_ + QStringLiteral(".lock")); }

QString SingleInstance::ChannelPath() const { return QDir(folder_).filePath(key_); }

QString SingleInstance::NoChannelRecordPath() const { return QDir(folder_).filePath(key_ + kNoChannelSuffix); }

bool SingleInstance::TakeOver() {
  if (thread_) return true;
  const OwnLockFile::State state = lock_.TryLock();
  lockTakenBy_ = state == OwnLockFile::State::NameTaken ? lock_.TakenBy() : PathKind::None;
  if (state == OwnLockFile::State::Fault) lockFault_ = Fault(LockPath(), lock_.Error());
  if (state != OwnLockFile::State::Locked) return false;
  lockFault_.clear();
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
  QString fault;
  Await(listener, [listener, this, &fault] { fault = listener->Listen(folder_, key_); });
  channelFault_ = fault;
  // Named by what holds the name, as a later start names it, rather than by
  // the system's words for a bind that failed.
  if (!fault.isEmpty()) ChannelNameTaken();
  // What held the name may go while this copy runs (the user removes it): a
  // later start then finds nothing there and nobody listening, as when a
  // copy ends, and would wait for an end that does not come. The record
  // tells it otherwise.
  if (!fault.isEmpty()) RecordWithoutChannel();
}

void SingleInstance::RecordWithoutChannel() {
  // Made whole under a name of this process's, locked from the first, and
  // only then put at the record's name: a later start never finds the record
  // unlocked while this copy runs. Locked for as long as this copy holds the
  // lock: the system lets it go with the process, so that a record left by a
  // copy that died is told from one of a copy that runs.
  const int folder = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  const QByteArray name = QFile::encodeName(key_ + kNoChannelSuffix);
  const QByteArray made = name + '.' + QByteArray::number(::getpid());
  ::unlinkat(folder, made.constData(), 0);
  const int fd = ::openat(folder, made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat there {};
  // Only a record left before is replaced: whatever else lies at its name
  // is not ours.
  const bool replaceable =
      ::fstatat(folder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(there.st_mode);
  struct stat file {};
  if (fd >= 0 && replaceable && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &file) == 0 &&
      ::renameat(folder, made.constData(), folder, name.constData()) == 0) {
    noChannelRecord_ = fd;
    recordFile_ = {file.st_dev, file.st_ino};
  } else {
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, made.constData(), 0);
  }
  ::close(folder);
}

void SingleInstance::DropNoChannelRecord() {
  if (noChannelRecord_ < 0) return;
  const QByteArray name = QFile::encodeName(NoChannelRecordPath());
  struct stat there {};
  if (::lstat(name.constData(), &there) == 0 && there.st_dev == recordFile_.first && there.st_ino == recordFile_.second)
    ::unlink(name.constData());
  ::close(noChannelRecord_);
  noChannelRecord_ = -1;
}

bool SingleInstance::RecordedWithoutChannel() const {
  // Looked at before it is opened (nothing but a plain file is), opened
  // without waiting or following a link, and only its lock is asked: what it
  // holds is never read.
  const QByteArray name = QFile::encodeName(NoChannelRecordPath());
  struct stat there {};
  if (::lstat(name.constData(), &there) != 0 || !S_ISREG(there.st_mode)) return false;
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat file {};
  const bool held = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid() &&
                    ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

void SingleInstance::StopListening() {
  ending_ = true;
  // A later start waits for this end, as for any copy's.
  DropNoChannelRecord();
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
  QueueCall(listener, [listener, request, found] { listener->Answer(request, found); });
}

SingleInstance::FirstCopy SingleInstance::AskFirstCopyToActivate() {
  // The first copy may still be starting and not yet listening: a few short
  // tries. One that took the request and did not answer is not asked again;
  // one whose channel's name something else holds, or whose channel could
  // not be made, cannot listen at all.
  for (int attempt = 0; attempt < 5 && !Ending(); ++attempt) {
    const Answer answer = AskOnce(500, kAnswerWithinMs);
    if (answer != Answer::NobodyListens || FirstCopyCannotListen()) return FoundBy(answer);
    QThread::msleep(100);
  }
  return FirstCopy::Ending;
}

bool SingleInstance::ChannelNameTaken() {
  const PathKind there = KindAt(ChannelPath());
  channelTakenBy_ =
      there == PathKind::None || there == PathKind::Socket || there == PathKind::Unknown ? PathKind::None : there;
  return channelTakenBy_ != PathKind::None;
}

bool SingleInstance::FirstCopyCannotListen() {
  withoutChannel_ = false;
  if (ChannelNameTaken()) return true;
  withoutChannel_ = RecordedWithoutChannel();
  return withoutChannel_;
}

SingleInstance::FirstCopy SingleInstance::FoundBy(Answer answer) const {
  switch (answer) {
    case Answer::BroughtForward:
      return FirstCopy::BroughtForward;
    case Answer::Starting:
      return FirstCopy::Starting;
    case Answer::Busy:
      return FirstCopy::Busy;
    case Answer::NobodyListens:
      if (channelTakenBy_ != PathKind::None) return FirstCopy::Unreachable;
      if (withoutChannel_) return FirstCopy::WithoutChannel;
      break;
    case Answer::Silent:
      return FirstCopy::NotAnswering;
    case Answer::NoAnswer:
      break;
  }
  return FirstCopy::Ending;
}

int SingleInstance::ConnectToTheFirst(int connectMs) const {
  const int folder = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  sockaddr_un address{};
  int connected = -1;
  if (AddressIn(folder, QFile::encodeName(folder_), QFile::encodeName(key_), &address)) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
      connected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connected < 0) break;
      if (::connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      const int error = errno;
      ::close(connected);
      connected = -1;
      // A listener whose queue is full takes no more for a moment.
      if ((error != EAGAIN && error != EINTR) || waited.elapsed() >= connectMs || Ending()) break;
      QThread::msleep(10);
    }
  }
  ::close(folder);
  // Only a copy of this user's is asked: a socket that someone else put under
  // the name would take the request and answer what it likes, or nothing.
  if (connected >= 0 && !SameUser(connected)) {
    ::close(connected);
    connected = -1;
  }
  return connected;
}

SingleInstance::Answer SingleInstance::AskOnce(int connectMs, int answerMs) const {
  const int connected = ConnectToTheFirst(connectMs);
  if (connected < 0) return Answer::NobodyListens;
  // Taken into the listener's queue is not heard: a copy that is ending
  // closes the request unanswered, and one blocked as a whole never reads it,
  // nor closes it. Only its answer counts, within the bound. Asked in short
  // turns, so that a request of the system to end this start is heard.
  QByteArray answer;
  qsizetype sent = 0;
  bool closed = false;
  QElapsedTimer waited;
  waited.start();
  while (!closed && !answer.contains('\n') && !Ending()) {
    const qint64 left = answerMs - waited.elapsed();
    if (left <= 0) break;
    const bool sending = sent < kActivate.size();
    pollfd ready{connected, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<qint64>(left, kAskTurnMs)));
    if (polled < 0 && errno != EINTR) closed = true;
    if (polled <= 0) continue;
    if (sending) {
      const ssize_t n = ::send(connected, kActivate.constData() + sent, static_cast<std::size_t>(kActivate.size() - sent),
                               MSG_NOSIGNAL);
      if (n > 0) sent += n;
      if (n < 0 && errno != EAGAIN && errno != EINTR) closed = true;
      continue;
    }
    char buffer[64];
    const ssize_t n = ::read(connected, buffer, sizeof buffer);
    if (n > 0) answer.append(buffer, n);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed = true;
  }
  ::close(connected);
  if (answer.startsWith(kActivated)) return Answer::BroughtForward;
  if (answer.startsWith(kStarting)) return Answer::Starting;
  if (answer.startsWith(kBusy)) return Answer::Busy;
  // This start ends: what the copy would have said no longer matters.
  if (closed || Ending()) return Answer::NoAnswer;
  return Answer::Silent;
}

void SingleInstance::WakeTheFirst() {
  // Nobody listening is refused at once, and a copy that ends closes the
  // request at once: only a copy that answers keeps this start a moment.
  found_ = FirstCopy::Ending;
  if (lockTakenBy_ != PathKind::None || !lockFault_.isEmpty()) return;
  const Answer answer = AskOnce(0, kAnswerWithinMs);
  if (answer == Answer::NobodyListens) FirstCopyCannotListen();
  found_ = FoundBy(answer);
}

int SingleInstance::AnswerBoundMs() { return kAnswerWithinMs; }
