// A process of a user of the test's choosing for the single-instance tests
// that need two users (the test runs as root and gives each child a user).
// Usage: singleinstancechild <uid> first <folder> <key>
//          a first copy: says "first" (or "not first"), "fault <why>" when it
//          does not listen, then "listening"; "met" each time a later start
//          has it bring its window forward; ends when its input closes.
//        singleinstancechild <uid> later <folder> <key>
//          a later start: says "found <what the first copy answered>", ends.
//        singleinstancechild <uid> answer|hold <path>...
//          another user's process that binds a socket at each path it can
//          ("bound <path>", else "refused <path>") and, to every request,
//          answers "activated" (answer) or nothing, holding the connection
//          (hold); says "asked" for each request; ends when its input closes.

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/singleinstance.h"
#include "tests/support/startsteps.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Squat(bool answer, const std::vector<std::string>& paths) {
  // Open to all, as a user who means harm makes them: only the program's own
  // check of who listens keeps its starts from asking them.
  ::umask(0);
  std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
  std::vector<bool> listening{false};
  for (const std::string& path : paths) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 16) == 0) {
      Say("bound " + path);
      fds.push_back({fd, POLLIN, 0});
      listening.push_back(true);
    } else {
      Say("refused " + path + " " + std::strerror(errno));
      if (fd >= 0) ::close(fd);
    }
  }
  Say("ready");
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents != 0) {
      char byte = 0;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      if (listening[i]) {
        const int connection = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          fds.push_back({connection, POLLIN, 0});
          listening.push_back(false);
        }
        continue;
      }
      char buffer[256];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        fds[i].events = 0;  // closed by the other end; kept, unanswered
        continue;
      }
      Say("asked");
      if (answer) {
        const char reply[] = "activated\n";
        if (::write(fds[i].fd, reply, sizeof reply - 1) < 0) Say("could not answer");
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: singleinstancechild <uid> first|later <folder> <key> | <uid> answer|hold <path>...\n");
    return 2;
  }
  const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
    Say(std::string("no user ") + argv[1] + ": " + std::strerror(errno));
    return 3;
  }
  const std::string mode = argv[2];
  if (mode == "answer" || mode == "hold")
    return Squat(mode == "answer", std::vector<std::string>(argv + 3, argv + argc));
  if (argc != 5) return 2;
  QCoreApplication app(argc, argv);
  SingleInstance copy(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[3]));
  if (mode == "later") {
    z8test::TakeOverOrAsk(copy);
    Say(std::string("found ") + z8test::FirstCopyName(copy.Found()));
    return 0;
  }
  copy.SetBringForward([] {
    Say("met");
    return true;
  });
  if (!z8test::TakeOverOrAsk(copy)) {
    Say("not first");
    return 1;
  }
  Say("first");
  if (!copy.ChannelFault().isEmpty()) Say("fault " + copy.ChannelFault().toStdString());
  Say("listening");
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&input] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
    }
  });
  return app.exec();
}
