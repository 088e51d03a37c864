#pragma once
// A host on a free loopback port that never answers a connection, as a server
// behind a firewall that drops packets (or a host gone from a routed network)
// does: a workstation's connect stays in SYN-SENT until the kernel gives up,
// about two minutes. Made of a socket that listens with a queue of one and
// never takes a connection, its queue filled first: Linux drops the SYNs of
// further connections to a listener whose queue is full. Only 127.0.0.1.

#include <string>
#include <vector>

namespace z8test {

class DroppingHost {
 public:
  // Empty when further connections to port() are dropped, else why not.
  std::string Start();
  ~DroppingHost();
  int port() const { return port_; }
  // The host goes away: a connection still trying is refused at its next SYN
  // (the kernel tries again after 1, 3, 7, 15, 31 and 63 s).
  void Refuse();
  // Sockets of this process and of any other on this machine that wait in
  // SYN-SENT for port() now (from /proc/net/tcp and tcp6), the host's own
  // that fill its queue left out.
  int Connecting() const;

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  int port_ = 0;
};

}  // namespace z8test
