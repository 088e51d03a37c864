#include "tests/archive/droppinghost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace z8test {

std::string DroppingHost::Start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // A backlog of 0 holds one connection taken by the kernel.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return std::string("no listener: ") + std::strerror(errno);
  // Connections until one is not answered: the queue is full from then on.
  // The kernel answers a loopback SYN at once; a second without answer is
  // plenty on a loaded machine.
  constexpr int kAnswerWithinMs = 2000;
  for (int tries = 0; tries < 8; ++tries) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler < 0) return std::string("no socket: ") + std::strerror(errno);
    fillers_.push_back(filler);
    if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
    if (errno != EINPROGRESS) return std::string("the queue's filler failed: ") + std::strerror(errno);
    pollfd p{filler, POLLOUT, 0};
    if (::poll(&p, 1, kAnswerWithinMs) == 0) {
      port_ = ntohs(a.sin_port);
      return {};
    }
  }
  return "every connection was answered: the listener's queue never filled";
}

DroppingHost::~DroppingHost() { Refuse(); }

void DroppingHost::Refuse() {
  for (int filler : fillers_) ::close(filler);
  fillers_.clear();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

int DroppingHost::Connecting() const {
  constexpr int kSynSent = 2;
  std::vector<ino_t> own;
  for (int filler : fillers_) {
    struct stat st {};
    if (::fstat(filler, &st) == 0) own.push_back(st.st_ino);
  }
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // slot local remote state queues timer retransmits uid timeouts inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, skip;
      unsigned long long inode = 0;
      fields >> slot >> local >> remote >> state >> skip >> skip >> skip >> skip >> skip >> inode;
      const std::size_t colon = remote.rfind(':');
      if (!fields || colon == std::string::npos) continue;
      if (std::stoi(state, nullptr, 16) != kSynSent || std::stoi(remote.substr(colon + 1), nullptr, 16) != port_)
        continue;
      if (std::find(own.begin(), own.end(), static_cast<ino_t>(inode)) == own.end()) ++count;
    }
  }
  return count;
}

}  // namespace z8test
