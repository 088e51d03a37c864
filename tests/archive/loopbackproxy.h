#pragma once
// A TCP proxy on a free loopback port in front of another loopback port (the
// test's server), for a network that stops answering without closing
// anything: told to hold, it keeps every socket open and stops passing bytes
// either way, as a pulled cable or a dropped tunnel does; told to pass again,
// it forwards what was held and what follows. Only loopback; it ends with
// the object, closing its sockets, and has no lifetime of its own: a test that
// runs long on a loaded machine keeps its network, and one that hangs is ended
// by the run's own bound (testenv.sh) with its stacks.
//
// A workstation's end closed while the network holds is closed for the
// server too once the network passes, as a healed network does: after a short
// outage (Pass) what that end sent and its close arrive, and the server's end
// is closed once they are through; after an outage longer than a closed end
// keeps resending (PassAfterLongOutage) they are lost, and the server's end
// stays open, idle, until the server sends on it - that meets the closed end,
// and the proxy closes the server's end then, as the workstation's reset does.
// After an outage in which the workstations' hosts went away for good
// (PassAfterHostsGone) nothing comes back at all: what the server sends on
// such an end is lost, and the end stays open until the server ends it.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/failurereport.h"

namespace z8test {

class LoopbackProxy {
 public:
  // Where it listens: 127.0.0.1, or ::1 (for a server named by its IPv6
  // address); it connects to the target on 127.0.0.1 either way.
  enum class Listen { IPv4, IPv6 };
  // Empty when it listens, else why not.
  std::string Start(int targetPort, Listen on = Listen::IPv4);
  ~LoopbackProxy();
  // Returns once the proxy passes nothing more.
  void Hold();
  // Holds what the workstations send to the server only: what the server
  // sends still reaches them (a network broken in one direction). Returns
  // once it takes effect.
  void HoldToServer();
  void Pass() {
    hostsGone_ = false;
    longOutage_ = false;
    holding_ = false;
    holdingToServer_ = false;
    Noted("passes again");
  }
  void PassAfterLongOutage() {
    hostsGone_ = false;
    longOutage_ = true;
    holding_ = false;
    holdingToServer_ = false;
    Noted("passes again after a long outage");
  }
  void PassAfterHostsGone() {
    hostsGone_ = true;
    longOutage_ = true;
    holding_ = false;
    holdingToServer_ = false;
    Noted("passes again, the hosts gone");
  }
  // Connections taken from now on pass nothing either way for `delay` after
  // they were taken, as a server starved of processor time is slow to greet
  // a new connection; those taken before go on as they were.
  void DelayNewConnections(std::chrono::milliseconds delay) {
    delayAfter_ = 0;
    newDelayMs_ = delay.count();
  }
  // As DelayNewConnections, for the connections taken after the first
  // `taken` only (a workstation's second connection, say).
  void DelayConnectionsAfter(int taken, std::chrono::milliseconds delay) {
    delayAfter_ = taken;
    newDelayMs_ = delay.count();
  }
  // The first connection whose workstation sent bytes naming `marker` for
  // the `nth` time gets no answer for `delay` from then, as a busy server is
  // late with its answer to that request, while every other connection
  // passes.
  // Only a wire that is not encrypted shows the name after the first request.
  void DelayAnswerToRequestNaming(const std::string& marker, int nth, std::chrono::milliseconds delay) {
    const std::lock_guard<std::mutex> hold(markerLock_);
    marker_ = marker;
    markerNth_ = nth;
    markerDelay_ = delay;
  }
  // While set, a connection is closed as soon as it is taken, before
  // anything passes, as a server going down or a router dropping new
  // connections closes it; those taken before go on as they were.
  void CloseNewConnections(bool close) { closeNew_ = close; }
  // Connections whose answer was held so far.
  int answersDelayed() const { return answersDelayed_; }
  int port() const { return port_; }
  // Connections taken so far.
  int accepted() const { return accepted_; }
  // Closes every connection taken so far, both ends, as a router that
  // dropped them resets them; new ones are taken as before. Returns once
  // they are closed.
  void Reset();

  // A gate at one request: what the workstation sends on its `connection`th
  // connection (1: the first taken) after the server last spoke there is a
  // request, counted from the connection's start; the `request`th is held
  // with the whole network, as Hold holds it, before any of it reaches the
  // server, and passes with the rest once told to pass. Set before that
  // connection is taken; 0 sets none.
  void HoldAtRequest(int connection, int request) {
    gateConnection_ = connection;
    gateRequest_ = request;
    gateHeld_ = false;
  }
  // Whether the gate has held the network.
  bool HeldAtRequest() const { return gateHeld_; }
  // Requests counted so far on the gate's connection.
  int Requests() const { return gateRequests_; }
  // Its state in a line, as the report of a failed test tells it: holding
  // or passing, its connections.
  std::string Describe() const;

 private:
  void Run(int listener, int targetPort);
  std::thread thread_;
  std::atomic<bool> holding_{false};
  std::atomic<bool> holdingToServer_{false};
  // Waits until the loop's next turn has begun.
  void AwaitTurn();
  std::atomic<bool> longOutage_{false};
  std::atomic<bool> hostsGone_{false};
  // Turns of the proxy's loop begun so far.
  std::atomic<unsigned long> turns_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<bool> closeNew_{false};
  // Resets asked for, and done by the proxy's loop.
  std::atomic<int> resetsAsked_{0};
  std::atomic<int> resetsDone_{0};
  std::atomic<long long> newDelayMs_{0};
  std::atomic<int> delayAfter_{0};
  std::atomic<int> gateConnection_{0};
  std::atomic<int> gateRequest_{0};
  std::atomic<int> gateRequests_{0};
  std::atomic<bool> gateHeld_{false};
  int port_ = 0;
  std::mutex markerLock_;
  std::string marker_;
  int markerNth_ = 0;
  std::chrono::milliseconds markerDelay_{0};
  std::atomic<int> answersDelayed_{0};
  // For Describe: what the loop saw at its last turn.
  void Noted(const std::string& what) const;
  std::atomic<int> targetPort_{0};
  std::atomic<int> open_{0};
  std::atomic<int> notGreeted_{0};
  std::atomic<int> answersLate_{0};
  std::atomic<int> serverEndsOnly_{0};
  std::atomic<int> targetRefused_{0};
  // Why the last connection to the server's port failed (its errno).
  std::atomic<int> targetRefusedErrno_{0};
  std::atomic<bool> ended_{false};
  // Last: it describes the proxy as the object goes.
  ReportSource report_{[this] { return port_ > 0 ? Describe() : std::string(); }};
};

}  // namespace z8test
