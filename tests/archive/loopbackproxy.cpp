#include "tests/archive/loopbackproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace z8test {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One client's connection and the proxy's own to the target, with what each
// side sent that the other has not taken yet.
struct Pair {
  int client = -1;
  int target = -1;
  std::string toTarget;
  std::string toClient;
  bool closed = false;
  // The client's end closed while the network held: its close has not reached the server.
  bool clientGoneWhileHeld = false;
  // Only the server's end is left, idle until the server sends on it.
  bool serverEndOnly = false;
  // Nothing passes before this.
  std::chrono::steady_clock::time_point passFrom{};
  // What the server sends waits until this (a request it is late with).
  std::chrono::steady_clock::time_point answersFrom{};
  // The times the marker was seen in what the client sent, and the end of
  // what it sent, where a marker may begin that the next bytes complete.
  int markersSeen = 0;
  std::string sentTail;
  // Its place among the connections taken (1: the first).
  int taken = 0;
  // Requests the client sent; whether the server spoke after the last.
  int requests = 0;
  bool serverSpoke = true;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what `from` has into `into`; false when it closed or failed.
bool Take(int from, std::string& into) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    into.append(buffer, std::size_t(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

bool Give(int to, std::string& from) {
  if (from.empty()) return true;
  const ssize_t n = ::send(to, from.data(), from.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n > 0) {
    from.erase(0, std::size_t(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Counts `marker` in what the client of `p` sent now; from its `nth` time,
// what the server sends on `p` waits `delay`. True when it did just now.
bool NoteRequest(Pair& p, const std::string& sent, const std::string& marker, int nth, std::chrono::milliseconds delay) {
  if (marker.empty() || p.markersSeen >= nth) return false;
  const std::string text = p.sentTail + sent;
  bool delayed = false;
  for (std::size_t at = text.find(marker); at != std::string::npos && p.markersSeen < nth;
       at = text.find(marker, at + marker.size())) {
    if (++p.markersSeen == nth) {
      p.answersFrom = std::chrono::steady_clock::now() + delay;
      delayed = true;
    }
  }
  // A marker split between two reads is found with the next one, and never counted twice.
  const std::size_t keep = std::min(text.size(), marker.size() - 1);
  p.sentTail = text.substr(text.size() - keep);
  return delayed;
}

}  // namespace

std::string LoopbackProxy::Start(int targetPort, Listen on) {
  const bool v6 = on == Listen::IPv6;
  const int listener = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::string("socket: ") + std::strerror(errno);
  const int reuse = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    std::memcpy(&address, &a, sizeof a);
    length = sizeof a;
  } else {
    const sockaddr_in a = Loopback(0);
    std::memcpy(&address, &a, sizeof a);
    length = sizeof a;
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listener);
    return "listen: " + why;
  }
  port_ = v6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  targetPort_ = targetPort;
  thread_ = std::thread(&LoopbackProxy::Run, this, listener, targetPort);
  return {};
}

void LoopbackProxy::Noted(const std::string& what) const {
  NoteForReport("the proxy 127.0.0.1:" + std::to_string(port_) + " " + what);
}

std::string LoopbackProxy::Describe() const {
  std::string s = "the proxy 127.0.0.1:" + std::to_string(port_) + " to the server's port " +
                  std::to_string(targetPort_.load()) + ": ";
  if (ended_)
    s += "ENDED, its connections closed";
  else
    s += std::string(holding_ ? "holding both ways" : holdingToServer_ ? "holding what goes to the server"
                                                                          : "passing") +
         (closeNew_ ? ", closing new connections" : "");
  if (!ended_)
    s += "; " + std::to_string(open_.load()) + " connections open (" + std::to_string(notGreeted_.load()) +
         " not yet passing, " + std::to_string(answersLate_.load()) + " with answers held late, " +
         std::to_string(serverEndsOnly_.load()) + " with only the server's end left)";
  s += "; " + std::to_string(accepted_.load()) + " taken in all";
  if (targetRefused_ > 0)
    s += " and " + std::to_string(targetRefused_.load()) + " more closed at once, the server's port not answering (" +
         std::strerror(targetRefusedErrno_.load()) + ")";
  if (gateConnection_ > 0)
    s += "; its gate at request " + std::to_string(gateRequest_.load()) + " of connection " +
         std::to_string(gateConnection_.load()) + (gateHeld_ ? " held the network" : " not reached") + " (" +
         std::to_string(gateRequests_.load()) + " requests counted)";
  return s;
}

void LoopbackProxy::Hold() {
  holding_ = true;
  AwaitTurn();
  Noted("holds both ways");
}

void LoopbackProxy::HoldToServer() {
  holdingToServer_ = true;
  AwaitTurn();
  Noted("holds what goes to the server");
}

void LoopbackProxy::Reset() {
  Noted("resets every connection");
  const int asked = ++resetsAsked_;
  for (int i = 0; i < 400 && resetsDone_ < asked && thread_.joinable(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void LoopbackProxy::AwaitTurn() {
  // A turn under way may still pass what it read; the next one reads the hold.
  const unsigned long turn = turns_;
  for (int i = 0; i < 400 && turns_ == turn && thread_.joinable(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

LoopbackProxy::~LoopbackProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void LoopbackProxy::Run(int listener, int targetPort) {
  std::vector<Pair> pairs;
  while (!stop_) {
    ++turns_;
    if (const int asked = resetsAsked_; resetsDone_ < asked) {
      for (Pair& p : pairs) {
        CloseFd(p.client);
        CloseFd(p.target);
      }
      pairs.clear();
      resetsDone_ = asked;
    }
    // What Describe tells, from any thread.
    const auto turnBegan = std::chrono::steady_clock::now();
    open_ = int(pairs.size());
    notGreeted_ = int(std::count_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return turnBegan < p.passFrom; }));
    answersLate_ = int(std::count_if(pairs.begin(), pairs.end(), [&](const Pair& p) { return turnBegan < p.answersFrom; }));
    serverEndsOnly_ = int(std::count_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.serverEndOnly; }));
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    const bool holding = holding_;
    const bool up = !holdingToServer_;  // what the workstation sends passes
    const bool longOutage = longOutage_;
    const bool hostsGone = hostsGone_;
    std::string marker;
    int markerNth = 0;
    std::chrono::milliseconds markerDelay{0};
    {
      const std::lock_guard<std::mutex> hold(markerLock_);
      marker = marker_;
      markerNth = markerNth_;
      markerDelay = markerDelay_;
    }
    const auto now = std::chrono::steady_clock::now();
    for (const Pair& p : pairs) {
      const bool late = now < p.answersFrom;
      if (!holding && now < p.passFrom) {
        // Not yet greeted: nothing is watched on it.
        fds.push_back({-1, 0, 0});
        fds.push_back({-1, 0, 0});
        continue;
      }
      short toTarget =
          short((holding || !up ? 0 : POLLIN) | (!holding && !late && !p.toClient.empty() ? POLLOUT : 0));
      short toClient = short((holding || late ? 0 : POLLIN) | (!holding && up && !p.toTarget.empty() ? POLLOUT : 0));
      // While holding, only whether the client closed its end is watched (once).
      if (holding && !p.clientGoneWhileHeld) toTarget = POLLRDHUP;
      // A negative descriptor is left out of the poll.
      fds.push_back({p.serverEndOnly ? -1 : p.client, toTarget, 0});
      fds.push_back({p.target, toClient, 0});
    }
    if (::poll(fds.data(), fds.size(), 20) < 0 && errno != EINTR) break;
    // A pair accepted below has no entry among the polled ones until the next turn.
    const std::size_t polled = pairs.size();
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && closeNew_) {
        ::close(client);
      } else if (client >= 0) {
        const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = Loopback(targetPort);
        if (target >= 0 && ::connect(target, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
          Pair pair;
          pair.client = client;
          pair.target = target;
          pairs.push_back(std::move(pair));
          const long long delayMs = accepted_ >= delayAfter_ ? newDelayMs_.load() : 0;
          pairs.back().passFrom = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
          pairs.back().taken = ++accepted_;
        } else {
          targetRefusedErrno_ = errno;
          ::close(client);
          if (target >= 0) ::close(target);
          ++targetRefused_;
        }
      }
    }
    if (holding) {
      for (std::size_t i = 0; i < polled; ++i)
        if (fds[1 + 2 * i].revents & (POLLRDHUP | POLLHUP | POLLERR)) pairs[i].clientGoneWhileHeld = true;
      continue;
    }
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      if (fds[1 + 2 * i].fd < 0 && fds[2 + 2 * i].fd < 0) continue;
      const short fromClient = fds[1 + 2 * i].revents;
      const short fromTarget = fds[2 + 2 * i].revents;
      if (p.clientGoneWhileHeld && longOutage && !p.serverEndOnly) {
        // What the client sent during the hold, and its close, never arrive.
        CloseFd(p.client);
        p.toTarget.clear();
        p.toClient.clear();
        p.serverEndOnly = true;
      }
      if (p.serverEndOnly) {
        // Anything from the server meets the closed end: the server's end is
        // reset. A host gone for good answers nothing: what the server sends
        // is lost, and only the server's own close ends its end.
        if (fromTarget & (POLLIN | POLLHUP | POLLERR)) {
          if (!hostsGone || !Take(p.target, p.toClient)) p.closed = true;
          p.toClient.clear();
        }
        continue;
      }
      bool ok = true;
      const std::size_t sent = p.toTarget.size();
      if (up && (fromClient & (POLLIN | POLLHUP | POLLERR))) ok = Take(p.client, p.toTarget) && ok;
      if (p.toTarget.size() > sent && NoteRequest(p, p.toTarget.substr(sent), marker, markerNth, markerDelay)) {
        // One request is late: the connections that name the archive after it are answered.
        const std::lock_guard<std::mutex> hold(markerLock_);
        marker_.clear();
        marker.clear();
        ++answersDelayed_;
      }
      const bool late = std::chrono::steady_clock::now() < p.answersFrom;
      const std::size_t answered = p.toClient.size();
      if (!late && (fromTarget & (POLLIN | POLLHUP | POLLERR))) ok = Take(p.target, p.toClient) && ok;
      if (p.toClient.size() > answered) p.serverSpoke = true;
      if (p.toTarget.size() > sent && p.serverSpoke) {
        p.serverSpoke = false;
        ++p.requests;
        if (p.taken == gateConnection_) {
          gateRequests_ = p.requests;
          if (p.requests == gateRequest_) {
            // Nothing of it reaches the server: the network holds from here.
            holding_ = true;
            gateHeld_ = true;
            break;
          }
        }
      }
      if (up) ok = Give(p.target, p.toTarget) && ok;
      if (!late) ok = Give(p.client, p.toClient) && ok;
      if (!ok) p.closed = true;
    }
    for (auto it = pairs.begin(); it != pairs.end();) {
      if (!it->closed) {
        ++it;
        continue;
      }
      CloseFd(it->client);
      CloseFd(it->target);
      it = pairs.erase(it);
    }
  }
  for (Pair& p : pairs) {
    CloseFd(p.client);
    CloseFd(p.target);
  }
  ::close(listener);
  ended_ = true;
  if (!stop_) Noted("ended before its object, closing its connections");
}

}  // namespace z8test
