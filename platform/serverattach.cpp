#include "platform/serverattach.h"

#include <dirent.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/tcp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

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

std::atomic<bool> everyAttachEnded{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

// The kernel's states of a TCP socket (its tcp_info).
constexpr unsigned char kTcpEstablished = 1;
constexpr unsigned char kTcpSynSent = 2;

// The kernel's account of a TCP socket; false when it is none.
bool TcpInfo(int fd, tcp_info* info, socklen_t* length) {
  *info = {};
  *length = sizeof *info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, length) == 0;
}

// The remote ports of the sockets `inodes` as the kernel's tables list them
// (a socket whose connect is under way has no peer to ask for yet).
std::vector<std::pair<ino_t, int>> RemotePorts(const std::vector<ino_t>& inodes) {
  std::vector<std::pair<ino_t, int>> ports;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // slot local remote state queues timer retransmits uid timeouts inode
      std::istringstream fields(line);
      std::string slot, local, remote, skip;
      unsigned long long inode = 0;
      fields >> slot >> local >> remote >> skip >> skip >> skip >> skip >> skip >> skip >> inode;
      if (!fields || std::find(inodes.begin(), inodes.end(), static_cast<ino_t>(inode)) == inodes.end()) continue;
      const std::size_t colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      ports.emplace_back(static_cast<ino_t>(inode), static_cast<int>(std::strtol(remote.c_str() + colon + 1, nullptr, 16)));
    }
  }
  return ports;
}

// The inodes of the ProbeSockets open now. Held while the sockets are
// listed: a probe is closed and let go of only between two listings, so that
// no listing finds it open and then misses it here.
struct Probes {
  std::mutex lock;
  std::vector<ino_t> inodes;
};

Probes& OpenProbes() {
  static Probes probes;
  return probes;
}

}  // namespace

ProbeSocket::ProbeSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  // Known before its connect: until then no listing counts it.
  Probes& probes = OpenProbes();
  const std::lock_guard<std::mutex> hold(probes.lock);
  probes.inodes.push_back(st.st_ino);
  fd_ = fd;
  inode_ = st.st_ino;
}

ProbeSocket::~ProbeSocket() {
  if (fd_ < 0) return;
  Probes& probes = OpenProbes();
  const std::lock_guard<std::mutex> hold(probes.lock);
  ::close(fd_);
  probes.inodes.erase(std::find(probes.inodes.begin(), probes.inodes.end(), inode_));
}

void EndEveryAttach() { everyAttachEnded.store(true); }
void AttachAgain() { everyAttachEnded.store(false); }
bool EveryAttachEnded() { return everyAttachEnded.load(); }

std::vector<std::pair<int, ino_t>> SocketsTo(int port) {
  Probes& probes = OpenProbes();
  const std::lock_guard<std::mutex> hold(probes.lock);
  std::vector<std::pair<int, ino_t>> found;
  // Sockets whose connect is under way, by descriptor and inode.
  std::vector<std::pair<int, ino_t>> connecting;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (std::find(probes.inodes.begin(), probes.inodes.end(), st.st_ino) != probes.inodes.end()) continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      tcp_info info;
      socklen_t infoLength;
      if (errno == ENOTCONN && TcpInfo(fd, &info, &infoLength) && info.tcpi_state == kTcpSynSent)
        connecting.emplace_back(fd, st.st_ino);
      continue;
    }
    int peerPort = -1;
    if (peer.ss_family == AF_INET)
      peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6)
      peerPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    if (peerPort == port) found.emplace_back(fd, st.st_ino);
  }
  ::closedir(dir);
  if (connecting.empty()) return found;
  std::vector<ino_t> inodes;
  for (const auto& socket : connecting) inodes.push_back(socket.second);
  for (const auto& [inode, remotePort] : RemotePorts(inodes)) {
    if (remotePort != port) continue;
    for (const auto& socket : connecting)
      if (socket.second == inode) found.push_back(socket);
  }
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

AttachWatch::~AttachWatch() {
  Stop();
  Leave();
}

bool AttachWatch::Queue() {
  AttachQueue& q = ServerAttaches();
  std::unique_lock<std::mutex> hold(q.lock);
  while (q.held && !cutAsked_ && !EveryAttachEnded()) {
    const auto now = std::chrono::steady_clock::now();
    // One without a bound is waited for as long as it runs.
    const auto giveUp = q.holderDue ? *q.holderDue + z8::servertiming::kAttachQueueMargin : now + std::chrono::hours(1);
    if (q.holderDue && now >= giveUp) break;
    // The program's end is set in a signal handler, which wakes nobody.
    q.free.wait_until(hold, std::min(giveUp, now + z8::servertiming::kEndSeenWithin));
  }
  if (EveryAttachEnded()) cutAsked_ = true;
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
  const auto start = std::chrono::steady_clock::now();
  if (loginSeconds_ > 0) due_ = start + std::chrono::seconds(loginSeconds_);
  if (connectSeconds_ > 0) greetingDue_ = start + std::chrono::seconds(connectSeconds_);
  thread_ = std::thread([this] { Watch(); });
}

namespace {

// A lookup given to the resolver's thread: the name and the hints it reads,
// the answer it writes, in one place that does not move.
struct PendingLookup {
  std::string name;
  addrinfo hints{};
  gaicb request{};
  ~PendingLookup() {
    if (request.ar_result) ::freeaddrinfo(request.ar_result);
  }
};

// Lookups given up before they ended: the resolver's thread still writes
// into them when it ends, so they are kept, and let go once ended. The list
// is never destroyed: at the program's exit the resolver's thread may still
// be in a lookup that outlives the process's static objects, and write into
// one of them then. What is still in it at exit is left to the system.
std::mutex& abandonedLock = *new std::mutex;
std::vector<std::unique_ptr<PendingLookup>>& abandoned = *new std::vector<std::unique_ptr<PendingLookup>>;

}  // namespace

AttachWatch::Lookup AttachWatch::LookUp(const std::string& host) {
  {
    const std::lock_guard<std::mutex> hold(abandonedLock);
    std::erase_if(abandoned, [](const std::unique_ptr<PendingLookup>& lookup) {
      return ::gai_error(&lookup->request) != EAI_INPROGRESS;
    });
  }
  in6_addr address;
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (bare.empty() || ::inet_pton(AF_INET, bare.c_str(), &address) == 1 ||
      ::inet_pton(AF_INET6, bare.c_str(), &address) == 1)
    return Lookup::Answered;

  auto lookup = std::make_unique<PendingLookup>();
  lookup->name = host;
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) return Lookup::Answered;
  Lookup outcome = Lookup::Answered;
  while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
    const auto now = std::chrono::steady_clock::now();
    if (cutAsked_ || EveryAttachEnded()) {
      cutAsked_ = true;
      outcome = Lookup::Cut;
      break;
    }
    if (greetingDue_ && now >= *greetingDue_) {
      outcome = Lookup::NoAnswer;
      break;
    }
    // Neither a cut nor the program's end (set in a signal handler) wakes this wait.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(z8::servertiming::kEndSeenWithin);
    if (greetingDue_) wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(*greetingDue_ - now));
    const timespec left{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
    ::gai_suspend(requests, 1, &left);
  }
  if (outcome == Lookup::Answered) return outcome;
  const int cancelled = ::gai_cancel(&lookup->request);
  if (cancelled == EAI_CANCELED || cancelled == EAI_ALLDONE) return outcome;
  const std::lock_guard<std::mutex> hold(abandonedLock);
  abandoned.push_back(std::move(lookup));
  return outcome;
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

AttachWatch::CutReason AttachWatch::DueForCut(int own, std::chrono::steady_clock::time_point now) {
  if (EveryAttachEnded()) cutAsked_ = true;
  if (cutAsked_) return CutReason::Asked;
  if (due_ && now >= *due_) return CutReason::AtLogin;
  if (!greetingDue_ || greeted_ || now < *greetingDue_) return CutReason::None;
  // Heard from the host: anything it sent is its greeting's start. A kernel
  // that does not count the bytes leaves the greeting to the client library,
  // which counts its bound from the connection's end.
  tcp_info info;
  socklen_t length;
  if (own >= 0 && TcpInfo(own, &info, &length) && info.tcpi_state != kTcpSynSent) {
    constexpr socklen_t kCounted = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    greeted_ = info.tcpi_state != kTcpEstablished || length < kCounted || info.tcpi_bytes_received > 0;
    if (greeted_) return CutReason::None;
  }
  return CutReason::AtGreeting;
}

void AttachWatch::Watch() {
  // Looked for until found: the client opens it a moment after the call
  // began. A cut asked for waits on it: looked for more often then.
  constexpr auto kLook = std::chrono::milliseconds(100);
  constexpr auto kLookToCut = std::chrono::milliseconds(10);
  int own = -1;
  // The sockets cut, kept open until the attach returns so that their
  // inodes stay theirs: a socket the client library opens after a cut (its
  // next address of the host) is cut as well.
  std::vector<std::pair<int, ino_t>> cut;
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    if (own < 0) {
      hold.unlock();
      std::vector<std::pair<int, ino_t>> known = before_;
      known.insert(known.end(), cut.begin(), cut.end());
      own = OwnDescriptorOfNewSocket(known, SocketsTo(port_));
      hold.lock();
      if (stop_) break;
    }
    const auto now = std::chrono::steady_clock::now();
    const CutReason reason = DueForCut(own, now);
    const bool cutNow = reason != CutReason::None;
    if (own >= 0 && cutNow) {
      // A connect under way (SYN-SENT) ends at once with it, as a read does.
      ::shutdown(own, SHUT_RDWR);
      if (reason == CutReason::AtLogin) cutAtBound_ = true;
      if (reason == CutReason::AtGreeting) cutAtGreeting_ = true;
      struct stat st {};
      ::fstat(own, &st);
      cut.emplace_back(own, st.st_ino);
      own = -1;
      continue;
    }
    auto wakeAt = own < 0 ? now + (cutNow ? kLookToCut : kLook) : now + std::chrono::hours(1);
    if (due_) wakeAt = std::min(wakeAt, std::max(*due_, now + kLookToCut));
    if (greetingDue_ && !greeted_) wakeAt = std::min(wakeAt, std::max(*greetingDue_, now + kLookToCut));
    // The program's end is set in a signal handler, which wakes nobody.
    wakeAt = std::min(wakeAt, now + z8::servertiming::kEndSeenWithin);
    wake_.wait_until(hold, wakeAt, [&] { return stop_ || (cutAsked_ && own >= 0); });
  }
  hold.unlock();
  if (own >= 0) ::close(own);
  for (const auto& socket : cut) ::close(socket.first);
}

}  // namespace z8::serverattach
