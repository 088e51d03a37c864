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
// The socket is found by what the attach added to the process's sockets to
// the server's port: the attaches of this process to servers run one at a
// time for that, each waiting for the one under way as long as that one's
// bounds let it run (and servertiming's kAttachQueueMargin).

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

class FbError;

namespace z8::serverattach {

// The server port a database name "host/port:path" names; 0 for a local
// name (or one without a port, which the client library may take otherwise).
int ServerPort(const std::string& database);

// The TCP sockets of this process connected to `port`, by descriptor and inode.
std::vector<std::pair<int, ino_t>> SocketsTo(int port);

// A descriptor of our own on the one socket to `port` that is in `after` and
// not in `before`; -1 when there is none, or more than one (another thread
// connected at the same time), or it went away meanwhile.
int OwnDescriptorOfNewSocket(const std::vector<std::pair<int, ino_t>>& before,
                             const std::vector<std::pair<int, ino_t>>& after);

// The engine's codes of an attach that was cut, with that of a broken
// connection among them: a cut attach is told as a server that does not answer.
std::vector<long> CutAttachCodes(std::vector<long> codes);

// The error of an attach cut at the login's bound: the engine's words, its
// codes (a broken connection, so a server that does not answer), and the bound.
FbError LoginCut(const FbError& e, int seconds);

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
  // Cuts the attach, from any thread: the wait in the queue ends, and the
  // attach's socket is shut down as soon as it is found.
  void Cut();
  void Stop();
  bool CutAsked() const { return cutAsked_; }
  const std::vector<std::pair<int, ino_t>>& Before() const { return before_; }
  // Whether the bound cut the attach; read after Stop.
  bool CutAtBound() const { return cutAtBound_; }

 private:
  void Watch();

  int port_;
  int connectSeconds_;
  int loginSeconds_;
  bool queued_ = false;
  std::vector<std::pair<int, ino_t>> before_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> cutAsked_{false};
  bool cutAtBound_ = false;
  std::thread thread_;
};

}  // namespace z8::serverattach
