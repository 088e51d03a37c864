#include "platform/serverattach.h"

#include <dirent.h>
#include <fcntl.h>
#include <firebird/Interface.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/fbdatabase.h"
#include "platform/servertiming.h"

namespace z8::serverattach {

namespace {

// The attaches of this process to servers, one at a time from the listing of
// the sockets before one to the listing after it. The one under way says
// until when it may run: a cut at its bounds ends it by then.
struct AttachQueue {
  std::mutex lock;
  std::condition_variable free;
  bool held = false;
  // When the attach under way is at its bounds; none: it has none.
  std::optional<std::chrono::steady_clock::time_point> holderDue;
};

AttachQueue& ServerAttaches() {
  static AttachQueue queue;
  return queue;
}

}  // namespace

int ServerPort(const std::string& database) {
  const std::size_t colon = database.find(':');
  const std::size_t slash = database.find('/');
  if (colon == std::string::npos || slash == std::string::npos || slash > colon) return 0;
  int port = 0;
  for (std::size_t i = slash + 1; i < colon; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(database[i])) || port > 65535) return 0;
    port = port * 10 + (database[i] - '0');
  }
  return port > 65535 ? 0 : port;
}

std::vector<std::pair<int, ino_t>> SocketsTo(int port) {
  std::vector<std::pair<int, ino_t>> found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    int peerPort = -1;
    if (peer.ss_family == AF_INET)
      peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6)
      peerPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    if (peerPort == port) found.emplace_back(fd, st.st_ino);
  }
  ::closedir(dir);
  return found;
}

int OwnDescriptorOfNewSocket(const std::vector<std::pair<int, ino_t>>& before,
                             const std::vector<std::pair<int, ino_t>>& after) {
  const std::pair<int, ino_t>* fresh = nullptr;
  for (const auto& socket : after) {
    const bool old = std::any_of(before.begin(), before.end(), [&](const auto& b) { return b.second == socket.second; });
    if (old) continue;
    // A socket may stand under two numbers (the login's bound keeps one of its
    // own while the attach runs): it is still one new socket.
    if (fresh && fresh->second == socket.second) continue;
    if (fresh) return -1;
    fresh = &socket;
  }
  if (!fresh) return -1;
  const int own = ::fcntl(fresh->first, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -1;
  // The number may have passed to another file since it was listed.
  struct stat st {};
  if (::fstat(own, &st) != 0 || st.st_ino != fresh->second) {
    ::close(own);
    return -1;
  }
  return own;
}

std::vector<long> CutAttachCodes(std::vector<long> codes) {
  if (std::find(codes.begin(), codes.end(), long(isc_net_read_err)) == codes.end()) codes.push_back(isc_net_read_err);
  return codes;
}

FbError LoginCut(const FbError& e, int seconds) {
  return FbError(e.operation(), e.object(),
                 "the server did not complete the connection within " + std::to_string(seconds) + " s (" +
                     e.detail() + ")",
                 CutAttachCodes(e.codes()), e.arguments(), e.systemErrors());
}

AttachWatch::~AttachWatch() {
  Stop();
  Leave();
}

bool AttachWatch::Queue() {
  AttachQueue& q = ServerAttaches();
  std::unique_lock<std::mutex> hold(q.lock);
  while (q.held && !cutAsked_) {
    const auto now = std::chrono::steady_clock::now();
    // One without a bound is waited for as long as it runs.
    const auto giveUp = q.holderDue ? *q.holderDue + z8::servertiming::kAttachQueueMargin : now + std::chrono::hours(1);
    if (q.holderDue && now >= giveUp) break;
    q.free.wait_until(hold, giveUp);
  }
  if (cutAsked_) return false;
  if (!q.held) {
    q.held = true;
    queued_ = true;
    // The greeting's bound and the login's both count from the attach's start.
    const int seconds = loginSeconds_ > 0 ? std::max(connectSeconds_, loginSeconds_) : 0;
    q.holderDue.reset();
    if (seconds > 0) q.holderDue = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  }
  return true;
}

void AttachWatch::Leave() {
  if (!queued_) return;
  queued_ = false;
  AttachQueue& q = ServerAttaches();
  {
    const std::lock_guard<std::mutex> hold(q.lock);
    q.held = false;
  }
  q.free.notify_all();
}

void AttachWatch::Begin(std::vector<std::pair<int, ino_t>> before) {
  before_ = std::move(before);
  if (loginSeconds_ > 0) due_ = std::chrono::steady_clock::now() + std::chrono::seconds(loginSeconds_);
  thread_ = std::thread([this] { Watch(); });
}

void AttachWatch::Cut() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    cutAsked_ = true;
  }
  wake_.notify_all();
  AttachQueue& q = ServerAttaches();
  { const std::lock_guard<std::mutex> hold(q.lock); }
  q.free.notify_all();
}

void AttachWatch::Stop() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AttachWatch::Watch() {
  // Looked for until found: the client opens it a moment after the call
  // began. A cut asked for waits on it: looked for more often then.
  constexpr auto kLook = std::chrono::milliseconds(100);
  constexpr auto kLookToCut = std::chrono::milliseconds(10);
  int own = -1;
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    if (own < 0) {
      hold.unlock();
      own = OwnDescriptorOfNewSocket(before_, SocketsTo(port_));
      hold.lock();
      if (stop_) break;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool atBound = due_ && now >= *due_;
    if (own >= 0 && (cutAsked_ || atBound)) {
      ::shutdown(own, SHUT_RDWR);
      if (!cutAsked_) cutAtBound_ = true;
      // Nothing more to do for it: the attach returns.
      wake_.wait(hold, [&] { return stop_; });
      break;
    }
    auto wakeAt = own < 0 ? now + (cutAsked_ ? kLookToCut : kLook) : now + std::chrono::hours(1);
    if (due_ && !atBound) wakeAt = std::min(wakeAt, *due_);
    wake_.wait_until(hold, wakeAt, [&] { return stop_ || (cutAsked_ && own >= 0); });
  }
  hold.unlock();
  if (own >= 0) ::close(own);
}

}  // namespace z8::serverattach
