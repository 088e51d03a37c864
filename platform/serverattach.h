#pragma once
// What an attach to an archive server promises, and the machinery that keeps
// the promise beside the client library, which gives up by itself only on a
// server that sends nothing at all once connected:
//   - An attach is bounded: a server that has sent nothing is given up at the
//     greeting's bound; one that greeted and then stops is cut at the login's
//     bound, both counted from the attach's own start.
//   - An attach can be cut from any thread, as a call on a connection is,
//     wherever it waits: for its turn behind another attach, for the
//     greeting, in the login. A cut attach fails as a server that does not
//     answer.
//   - Each attach finds its own socket, so that the connection it makes can
//     later be cut through a descriptor of the program's own (FbDatabase's
//     Cancel) without closing the client library's under a read.
//   - The greeting's bound counts from the start of the TCP connection: a
//     host that never answers the connection (its firewall drops the
//     packets) is given up within it, as one that connects and says nothing
//     is, and not after the kernel's two minutes of SYNs.
//   - Once the program's end is asked for (EndEveryAttach), every attach to a
//     server under way is cut, and any later one fails at once: no attach
//     holds the program's end, in whatever state it is.
//   - A host name is looked up before the attach, bounded by the greeting's
//     bound and cut as the attach is: a name whose lookup does not answer
//     (a name server gone) is given up within the bound, not after the
//     resolver's time-outs (5 s times 2 tries for each name server and each
//     name of the search list by default). The client library then looks
//     the name up again itself, on a name server that answered a moment
//     before (or from the system's cache): only that second lookup is
//     neither bounded nor cut here.
// The socket is found by what the attach added to the process's sockets to
// the server's port, a socket whose connect is under way (SYN-SENT) among
// them: the attaches of this process to servers run one at a time for that,
// each waiting for the one under way as long as that one's bounds let it run
// (and servertiming's kAttachQueueMargin).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace z8::serverattach {

// The TCP sockets of this process connected to `port`, or connecting to it
// (SYN-SENT), by descriptor and inode; a ProbeSocket's never.
std::vector<std::pair<int, ino_t>> SocketsTo(int port);

// A TCP socket of the program's own to a server that is no attach's (a
// question whether the server answers, on a connection of its own): no
// attach takes it for its own socket, from its connect to its close. Not
// blocking, closed on exec; fd() is -1 when none could be made.
class ProbeSocket {
 public:
  explicit ProbeSocket(int family);
  ~ProbeSocket();
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  ino_t inode_ = 0;
};

// The program's end was asked for: every attach to a server under way is cut,
// and any later one fails at once as cut, until AttachAgain. Safe in a signal
// handler (one atomic store); the attaches under way see it within
// servertiming's kEndSeenWithin.
void EndEveryAttach();
void AttachAgain();
bool EveryAttachEnded();

// A descriptor of our own on the one socket to `port` that is in `after` and
// not in `before`; -1 when there is none, or more than one (another thread
// connected at the same time), or it went away meanwhile.
int OwnDescriptorOfNewSocket(const std::vector<std::pair<int, ino_t>>& before,
                             const std::vector<std::pair<int, ino_t>>& after);

// Watches an attach to a server from its turn in the queue to its end. Its
// socket is found by what the attach adds, so that the attach can be cut like
// any call (Cut while it runs), and cut at the login's bound: the client
// library gives up by itself only on a server that sends nothing at all, and
// waits for the rest of the login (and the first read) without end.
class AttachWatch {
 public:
  AttachWatch(int port, int connectSeconds, int loginSeconds)
      : port_(port), connectSeconds_(connectSeconds), loginSeconds_(loginSeconds) {}
  ~AttachWatch();
  AttachWatch(const AttachWatch&) = delete;
  AttachWatch& operator=(const AttachWatch&) = delete;

  // Waits for the attaches under way ahead of this one: as long as their
  // bounds let them run, and a margin. False when cut meanwhile.
  bool Queue();
  // Lets the next attach list its sockets.
  void Leave();
  // Starts watching with the sockets listed before the attach.
  void Begin(std::vector<std::pair<int, ino_t>> before);
  // After Begin: looks `host` up within the greeting's bound, or until cut.
  // An address needs no lookup; a name that does not exist has its answer
  // (the client library tells it).
  enum class Lookup { Answered, NoAnswer, Cut };
  Lookup LookUp(const std::string& host);
  // Cuts the attach, from any thread: the wait in the queue ends, and the
  // attach's socket is shut down as soon as it is found.
  void Cut();
  void Stop();
  bool CutAsked() const { return cutAsked_; }
  const std::vector<std::pair<int, ino_t>>& Before() const { return before_; }
  // Whether the login's bound cut the attach; read after Stop.
  bool CutAtBound() const { return cutAtBound_; }
  // Whether the greeting's bound cut the attach (nothing heard from the host
  // since the connection began); read after Stop.
  bool CutAtGreeting() const { return cutAtGreeting_; }

 private:
  void Watch();
  enum class CutReason { None, Asked, AtLogin, AtGreeting };
  // Whether the attach is to be cut now (its socket `own`, -1: not found yet), and why.
  CutReason DueForCut(int own, std::chrono::steady_clock::time_point now);

  int port_;
  int connectSeconds_;
  int loginSeconds_;
  bool queued_ = false;
  std::vector<std::pair<int, ino_t>> before_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::optional<std::chrono::steady_clock::time_point> greetingDue_;
  // Latched once the host sent anything: the greeting's bound is over.
  bool greeted_ = false;
  bool cutAtGreeting_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> cutAsked_{false};
  bool cutAtBound_ = false;
  std::thread thread_;
};

}  // namespace z8::serverattach
