#pragma once
// A Firebird server of the test's own on a free loopback port, with its own
// configuration, lock folder and security database (and in it the
// administrator with a password made up for this run). The client library of
// the test process shares its configuration, so one server serves the whole
// test process. It can be stopped and started again on the same port, as an
// administrator stops and starts the server under connected workstations.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fbdatabase.h"

extern char** environ;

namespace z8test {

inline constexpr char kServerBinary[] = "/usr/sbin/firebird";

// A loopback port that nothing listens on right now.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

inline bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline std::string MadeUpPassword() {
  std::random_device rd;
  std::mt19937 gen(rd());
  const std::string letters = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string pw;
  for (int i = 0; i < 16; ++i) pw.push_back(letters[pick(gen)]);
  return pw;
}

class LoopbackServer {
 public:
  // Sets the server up in `root` and starts it. Empty when it runs, else why
  // it does not. Call before the test process's first database call.
  std::string Start(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    if (!fs::exists(kServerBinary)) return std::string("the Firebird server ") + kServerBinary + " is not installed";
    root_ = root;
    fs::create_directories(root_ / "lock");
    fs::create_directories(root_ / "tmp");
    port_ = FreePort();
    password_ = MadeUpPassword();
    {
      std::ofstream conf(root_ / "firebird.conf");
      conf << "RemoteServicePort = " << port_ << "\n"
           << "RemoteBindAddress = 127.0.0.1\n"
           << "SecurityDatabase = " << (root_ / "security.fdb").string() << "\n";
      std::ofstream(root_ / "databases.conf");
    }
    // Everything else (messages, character sets, plugins) comes from the installed server.
    for (const char* installed : {"/usr/lib/x86_64-linux-gnu/firebird/3.0", "/usr/lib/firebird/3.0", "/opt/firebird"}) {
      if (!fs::exists(fs::path(installed) / "intl")) continue;
      for (const auto& entry : fs::directory_iterator(installed)) {
        fs::path name = entry.path().filename();
        if (name == "firebird.conf" || name == "databases.conf" || fs::exists(root_ / name)) continue;
        if (name == "intl") {
          // The character-set module is not found through a link: copy it.
          fs::create_directories(root_ / name);
          for (const auto& file : fs::directory_iterator(entry.path()))
            fs::copy_file(file.path(), root_ / name / file.path().filename());
        } else {
          fs::create_symlink(entry.path(), root_ / name);
        }
      }
      break;
    }
    // The client library of this process and the server share this configuration.
    ::setenv("FIREBIRD", root_.c_str(), 1);

    // The security database with its administrator, made by the embedded engine.
    try {
      FbDatabase security;
      security.Create((root_ / "security.fdb").string(), "SYSDBA", "", 4096, "UTF8");
      FbTransaction tr(security, FbTransactionKind::Concurrency);
      tr.Start();
      // The password is this test's own; user management takes no parameters.
      FbExecuteImmediate(tr, "create user SYSDBA password '" + password_ + "' using plugin Srp");
      tr.Commit();
      security.Detach();
    } catch (const std::exception& e) {
      return std::string("cannot make the security database: ") + e.what();
    }
    return Resume();
  }

  // Starts the server that Start set up (again, after Stop), on the same port.
  std::string Resume() {
    if (root_.empty()) return "the server was never set up";
    if (pid_ > 0) return {};
    std::vector<std::string> env = {"FIREBIRD=" + root_.string(), "FIREBIRD_LOCK=" + (root_ / "lock").string(),
                                    "FIREBIRD_TMP=" + (root_ / "tmp").string(), "PATH=/usr/sbin:/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kServerBinary), nullptr};
    // The server writes to a log of its own, never to the test's output: a
    // reader of that output would otherwise wait for the server too.
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    const std::string log = (root_ / "server.log").string();
    ::posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&files, 1, 2);
    ::posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const int spawned = ::posix_spawn(&pid_, kServerBinary, &files, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      pid_ = 0;
      return "cannot start the server";
    }
    for (int i = 0; i < 300; ++i) {
      if (Listening(port_)) return {};
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return "the server ended at once";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the server does not listen on port " + std::to_string(port_);
  }

  // Stops the server and waits until it has ended; the connections it served are broken.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  bool Running() const { return pid_ > 0; }
  int port() const { return port_; }
  const std::string& password() const { return password_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  int port_ = 0;
  std::string password_;
  pid_t pid_ = 0;
};

}  // namespace z8test
