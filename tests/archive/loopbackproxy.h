#pragma once
// A TCP proxy on a free loopback port in front of another loopback port (the
// test's server), for a network that stops answering without closing
// anything: told to hold, it keeps every socket open and stops passing bytes
// either way, as a pulled cable or a dropped tunnel does; told to pass again,
// it forwards what was held and what follows. Only 127.0.0.1; it ends with
// the object, or after `lifetime` at the latest, closing its sockets.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace z8test {

class LoopbackProxy {
 public:
  // Empty when it listens, else why not.
  std::string Start(int targetPort, std::chrono::seconds lifetime = std::chrono::seconds(300));
  ~LoopbackProxy();
  void Hold() { holding_ = true; }
  void Pass() { holding_ = false; }
  int port() const { return port_; }
  // Connections taken so far.
  int accepted() const { return accepted_; }

 private:
  void Run(int listener, int targetPort, std::chrono::steady_clock::time_point end);
  std::thread thread_;
  std::atomic<bool> holding_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  int port_ = 0;
};

}  // namespace z8test
