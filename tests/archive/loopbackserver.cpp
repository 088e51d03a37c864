#include "tests/archive/loopbackserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "archive/archivefault.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "platform/fbserverattaches.h"
#include "tests/archive/archivetestenv.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace z8test {
namespace {

constexpr char kServerBinary[] = "/usr/sbin/firebird";

// The installed server's own folder (messages, character sets, plugins): the
// first of the places the packages put it that holds the character sets.
fs::path InstalledServerDir() {
  for (const char* installed : {"/usr/lib/x86_64-linux-gnu/firebird/3.0", "/usr/lib/firebird/3.0", "/opt/firebird"})
    if (fs::exists(fs::path(installed) / "intl")) return installed;
  return {};
}

bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Whether the socket listening on the loopback `port` is one of process
// `pid`'s: the kernel's table of listeners by inode, and the process's
// descriptors.
bool ListenerOf(int port, pid_t pid) {
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // slot local remote state queues timer retransmits uid timeouts inode
    std::istringstream fields(line);
    std::string slot, local, remote, state, skip, inode;
    fields >> slot >> local >> remote >> state >> skip >> skip >> skip >> skip >> skip >> inode;
    const std::size_t colon = local.rfind(':');
    if (!fields || state != "0A" || colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.push_back("socket:[" + inode + "]");
  }
  const auto socketsOf = [](const fs::path& fds) {
    std::vector<std::string> sockets;
    std::error_code ec;
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path target = fs::read_symlink(it->path(), ec);
      if (!ec) sockets.push_back(target.string());
      ec.clear();
    }
    return sockets;
  };
  // A listener of this process that the server was started with (one made
  // without close-on-exec) is in the server's descriptors too, but is not
  // the server's own.
  const std::vector<std::string> ours = socketsOf("/proc/self/fd");
  for (const std::string& socket : socketsOf(fs::path("/proc") / std::to_string(pid) / "fd"))
    if (std::find(inodes.begin(), inodes.end(), socket) != inodes.end() &&
        std::find(ours.begin(), ours.end(), socket) == ours.end())
      return true;
  return false;
}

std::string MadeUpPassword() {
  std::random_device rd;
  std::mt19937 gen(rd());
  const std::string letters = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::string pw;
  for (int i = 0; i < 16; ++i) pw.push_back(letters[pick(gen)]);
  return pw;
}

}  // namespace

std::pair<int, int> SystemPortRange() {
  int low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int l = 0, h = 0;
  if (range >> l >> h && l > 0 && h >= l) {
    low = l;
    high = h;
  }
  return {low, high};
}

int FreePort() {
  // Chosen outside the ports the system hands out by itself: between this
  // choice and the server's own bind, no socket of another process (a test's
  // proxy listening on a port of the system's choice, a connection's own end)
  // is given the port, so that nothing else answers there as the server.
  const auto [low, high] = SystemPortRange();
  constexpr int kLowest = 10000;
  std::random_device rd;
  std::mt19937 gen(rd());
  for (int attempt = 0; low - 1 > kLowest && attempt < 200; ++attempt) {
    const int port = std::uniform_int_distribution<int>(kLowest, low - 1)(gen);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free && !Listening(port)) return port;
  }
  // A system that hands out every port: one of its choice.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

std::string ServerPackageMissing() {
  if (!fs::exists(kServerBinary)) return std::string("the Firebird server ") + kServerBinary + " is not installed";
  const fs::path installed = InstalledServerDir();
  if (installed.empty()) return "the Firebird server's folder (its character sets and plugins) is not installed";
  for (const char* part : {"intl/libfbintl.so", "plugins/libEngine12.so", "plugins/libSrp.so", "firebird.msg"})
    if (!fs::exists(installed / part)) return "the Firebird server's " + (installed / part).string() + " is not installed";
  return {};
}

std::string LoopbackServer::Start(const fs::path& root) {
  if (std::string missing = ServerPackageMissing(); !missing.empty()) return missing;
  const fs::path given = root.empty() ? ProcessDir() / "server" : root;
  fs::create_directories(given / "lock");
  // The engine knows its character-set module by the module's real path and
  // looks it up by the one its configuration names below the root: a root
  // reached through a link (the tests' folder a link into memory) leaves
  // every character set but the built-in ones "not installed".
  {
    // Read by the report of a failed test, from any thread.
    const std::lock_guard<std::mutex> held(lock_);
    root_ = fs::canonical(given);
    port_ = FreePort();
  }
  fs::create_directories(root_ / "tmp");
  password_ = MadeUpPassword();
  {
    std::ofstream conf(root_ / "firebird.conf");
    conf << "RemoteServicePort = " << port_ << "\n"
         << "RemoteBindAddress = 127.0.0.1\n"
         << "SecurityDatabase = " << (root_ / "security.fdb").string() << "\n"
         // As a practice's server is set up: an idle connection is asked for a
         // sign of life after 10 s, so one whose workstation is gone is let go.
         << "DummyPacketInterval = 10\n";
    if (!wireEncrypted_) conf << "WireCrypt = Disabled\n";
    std::ofstream(root_ / "databases.conf");
  }
  // Everything else (messages, character sets, plugins) comes from the installed server.
  for (const auto& entry : fs::directory_iterator(InstalledServerDir())) {
    fs::path name = entry.path().filename();
    if (name == "firebird.conf" || name == "databases.conf" || fs::exists(root_ / name)) continue;
    if (name == "intl") {
      // The character-set module is not found through a link (see above): copy it.
      fs::create_directories(root_ / name);
      for (const auto& file : fs::directory_iterator(entry.path()))
        fs::copy_file(file.path(), root_ / name / file.path().filename());
    } else {
      fs::create_symlink(entry.path(), root_ / name);
    }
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

std::string LoopbackServer::Resume() {
  if (root_.empty()) return "the server was never set up";
  if (Running()) return {};
  // The watch of a server that ended by itself has said so and ended.
  StopWatching();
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
  pid_t spawnedPid = 0;
  const int spawned = ::posix_spawn(&spawnedPid, kServerBinary, &files, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return "cannot start the server";
  // A server that crashes leaves a core for a person to read, where the
  // system keeps cores (the report says where).
  {
    rlimit whole{RLIM_INFINITY, RLIM_INFINITY};
    if (::prlimit(spawnedPid, RLIMIT_CORE, &whole, nullptr) != 0 && ::getrlimit(RLIMIT_CORE, &whole) == 0) {
      whole.rlim_cur = whole.rlim_max;
      ::prlimit(spawnedPid, RLIMIT_CORE, &whole, nullptr);
    }
  }
  {
    const std::lock_guard<std::mutex> held(lock_);
    pid_ = spawnedPid;
    ended_ = false;
    endedByItself_ = false;
    endStatus_.reset();
    stopping_ = false;
    startedAt_ = std::chrono::system_clock::now();
  }
  const std::string why = [&]() -> std::string {
    for (int i = 0; i < 300; ++i) {
      if (Listening(port_)) {
        // Another process's listener (the port taken while the server was
        // stopped) is never taken for the server, which cannot bind it.
        if (ListenerOf(port_, spawnedPid)) return Greets();
        Stop();
        return "port " + std::to_string(port_) + " is taken by another process's listener";
      }
      if (!Running()) return "the server ended at once";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "the server does not listen on port " + std::to_string(port_);
  }();
  if (!why.empty()) return why;
  std::error_code ec;
  const std::string folder = fs::read_symlink(fs::path("/proc") / std::to_string(spawnedPid) / "cwd", ec).string();
  // From here on an end that Stop did not ask for is the test's failure.
  const std::lock_guard<std::mutex> held(lock_);
  serverFolder_ = folder;
  watchStop_ = false;
  watch_ = std::thread(&LoopbackServer::Watch, this);
  return {};
}

std::string LoopbackServer::Greets() {
  // The server listens seconds before it takes its first connection (on a
  // loaded machine: its start-up looks for its libraries first); until then a
  // connection waits in the system's queue unanswered, as on a host that does
  // not answer. It runs once it answers one, even with a refusal.
  const std::string anywhere = "127.0.0.1/" + std::to_string(port_) + ":" + (root_ / "none.fdb").string();
  bool answers = false;
  for (int i = 0; i < 30 && !answers; ++i) {
    answers = FbEngineReachable(anywhere, nullptr, 2);
    if (!answers && !Running()) return "the server ended at once";
    // A refusal that comes at once is tried again a little later.
    if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!answers) return "the server does not answer on port " + std::to_string(port_);
  // The first login after the start does more (the server opens its security
  // database and loads what checks the password), and a workstation's first
  // connection met its greeting bound on a loaded machine: that login is done
  // here, under a bound of its own. The file it names is not there: the
  // refusal comes after the login.
  try {
    FbDatabase first;
    first.Attach(anywhere, "SYSDBA", password_, 60);
  } catch (const FbError& e) {
    if (z8::archive::FaultOf(e) == z8::archive::ArchiveFault::ServerLost)
      return std::string("the server does not log in: ") + e.what();
  }
  return {};
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::StopWatching() {
  {
    const std::lock_guard<std::mutex> held(lock_);
    watchStop_ = true;
  }
  wake_.notify_all();
  if (watch_.joinable()) watch_.join();
}

void LoopbackServer::Stop() {
  StopWatching();
  pid_t pid = 0;
  {
    const std::lock_guard<std::mutex> held(lock_);
    if (!RunsLocked()) return;
    stopping_ = true;
    pid = pid_;
  }
  const auto runs = [this] {
    const std::lock_guard<std::mutex> held(lock_);
    return RunsLocked();
  };
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (!runs()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  while (runs()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool LoopbackServer::RunsLocked() const {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
  if (waited == 0) return true;
  if (waited == pid_)
    endStatus_ = status;
  else if (errno == EINTR)
    return true;
  else
    endStatus_.reset();  // another waited for it: its status is gone
  lastPid_ = pid_;
  pid_ = 0;
  ended_ = true;
  endedByItself_ = !stopping_;
  endedAt_ = std::chrono::system_clock::now();
  return false;
}

bool LoopbackServer::Running() const {
  const std::lock_guard<std::mutex> held(lock_);
  return RunsLocked();
}

bool LoopbackServer::EndedByItself() const {
  const std::lock_guard<std::mutex> held(lock_);
  RunsLocked();
  return endedByItself_;
}

void LoopbackServer::Watch() {
  {
    std::unique_lock<std::mutex> held(lock_);
    // Often enough that the end is said before the test's own bounds run
    // out; a waitpid that finds the server running costs microseconds.
    while (!watchStop_ && RunsLocked()) wake_.wait_for(held, std::chrono::milliseconds(100));
    // A server that ended by itself before Stop came is said all the same.
    if (RunsLocked() || !endedByItself_) return;
  }
  // Said without the lock: the failure's report describes the server.
  const std::string said = "the test's Firebird server ended by itself while the test ran: " + Describe();
  std::fprintf(stderr, "\n[ SERVER   ] %s\n", said.c_str());
  std::fflush(stderr);
  NoteForReport("the test server on port " + std::to_string(port_) + " ended by itself");
  ADD_FAILURE() << said;
}

namespace {

std::string StatusText(const std::optional<int>& status) {
  if (!status) return "its status unknown (another waited for it)";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) {
    const int sig = WTERMSIG(*status);
    const char* name = sigabbrev_np(sig);
    return "killed by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string()) +
           (WCOREDUMP(*status) ? ", core dumped" : "");
  }
  return "status " + std::to_string(*status);
}

// The last `count` lines of the file at `path`; empty when it has none.
std::string LastLinesOf(const fs::path& path, int count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The end of a long log is enough: a line is rarely longer than this.
  const std::streamoff from = std::max<std::streamoff>(0, size - 200 * count);
  in.seekg(from);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);)
    if (!line.empty() && line != "\r") lines.push_back(line);
  if (from > 0 && !lines.empty()) lines.erase(lines.begin());  // begun mid-line
  std::string out;
  for (std::size_t i = lines.size() > std::size_t(count) ? lines.size() - count : 0; i < lines.size(); ++i)
    out += lines[i] + "\n";
  return out;
}

// Where the system writes a crashed process's core: a name in the process's
// folder, a path, or a program it is handed to ("|...").
std::string CorePattern() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return pattern;
}

// What /proc says of a running process: its state, threads, memory and sockets.
std::string ProcessFigures(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::ifstream status(proc / "status");
  std::string line, state, threads, rss;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) state = line.substr(6);
    if (line.rfind("Threads:", 0) == 0) threads = line.substr(8);
    if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
  }
  int sockets = 0;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec))
    if (fs::read_symlink(it->path(), ec).string().rfind("socket:", 0) == 0) ++sockets;
  const auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    return s;
  };
  return "state " + trim(state) + ", " + trim(threads) + " threads, " + trim(rss) + " resident, " +
         std::to_string(sockets) + " sockets";
}

}  // namespace

namespace {

// The program's attaches to a server during the failed test, alike ones in a
// row told once with their number (an attach storm is one line).
std::atomic<std::uint64_t> attachesBeforeTheTest{0};

std::string AttachesOfTheTest() {
  const std::uint64_t before = attachesBeforeTheTest;
  const std::uint64_t begun = FbServerAttachesBegun() - before;
  if (begun == 0) return {};
  const std::vector<FbServerAttach> kept = FbServerAttachesAfter(before);
  std::string out = "the program's attaches to a server during the test: " + std::to_string(begun) + " begun, " +
                    std::to_string(kept.size()) + " of them ended and kept:\n";
  const auto line = [](const FbServerAttach& a) {
    return ClockTime(a.began) + " (" + std::to_string(a.took.count()) + " ms) " + a.database + ": " +
           (a.outcome.empty() ? std::string("connected") : a.outcome) + "\n";
  };
  for (std::size_t i = 0; i < kept.size();) {
    std::size_t same = i + 1;
    while (same < kept.size() && kept[same].database == kept[i].database && kept[same].outcome == kept[i].outcome)
      ++same;
    out += line(kept[i]);
    if (same - i > 2) out += "... " + std::to_string(same - i - 2) + " more alike ...\n";
    if (same - i > 1) out += line(kept[same - 1]);
    i = same;
  }
  return out;
}

[[maybe_unused]] const bool attachesReported = [] {
  AddReportSummary({[] { attachesBeforeTheTest = FbServerAttachesBegun(); }, AttachesOfTheTest});
  return true;
}();

}  // namespace

namespace {

// The entries of a Firebird log since `since`, the last `count` of them, one
// a line: "HH:MM:SS what it says". An entry is a line "host<TAB>date"
// followed by its text, each line of it indented by a tab.
std::string LogEntriesSince(const fs::path& path, std::chrono::system_clock::time_point since, int count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The end of a long log is enough for a test's time.
  const std::streamoff from = std::max<std::streamoff>(0, size - (std::streamoff(1) << 19));
  in.seekg(from);
  std::vector<std::string> entries;
  bool taken = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != '\t') {
      const std::size_t tab = line.find('\t');
      std::tm at{};
      at.tm_isdst = -1;
      taken = tab != std::string::npos && ::strptime(line.c_str() + tab + 1, "%a %b %d %H:%M:%S %Y", &at) &&
              std::chrono::system_clock::from_time_t(std::mktime(&at)) >= since - std::chrono::seconds(1);
      if (taken) entries.push_back(line.substr(tab + 1 + 11, 8));
      continue;
    }
    if (taken && !entries.empty()) entries.back() += " " + line.substr(1);
  }
  std::string out;
  for (std::size_t i = entries.size() > std::size_t(count) ? entries.size() - count : 0; i < entries.size(); ++i)
    out += "    " + entries[i] + "\n";
  return out;
}

}  // namespace

std::string LoopbackServer::LogTail(int entries) const {
  std::chrono::system_clock::time_point since;
  {
    const std::lock_guard<std::mutex> held(lock_);
    since = startedAt_;
  }
  std::string out;
  // A server built to be moved writes its log into its root; Debian's writes
  // every engine's and server's entries of the machine into one log of its
  // own, whose folder is built in.
  bool found = false;
  for (const fs::path& log : {root_ / "firebird.log", fs::path("/var/log/firebird/firebird3.0.log"),
                              fs::path("/var/log/firebird/firebird.log")}) {
    std::error_code ec;
    if (!fs::exists(log, ec)) continue;
    found = true;
    const std::string said = LogEntriesSince(log, since, entries);
    out += "  " + log.string() + (log.parent_path() == root_ ? "" : " (every engine's of the machine)") +
           (said.empty() ? ": nothing since the server started\n"
                         : ", its last entries since the server started:\n" + said);
    break;
  }
  if (!found) out += "  no Firebird log found\n";
  if (const std::string own = LastLinesOf(root_ / "server.log", entries); !own.empty())
    out += "  the server's own output, its last lines:\n" + own;
  return out;
}

std::string LoopbackServer::Describe() const {
  std::string state;
  {
    const std::lock_guard<std::mutex> held(lock_);
    if (root_.empty()) return {};
    const bool runs = RunsLocked();
    state = "the test server 127.0.0.1:" + std::to_string(port_) + " (" + root_.string() + "): ";
    if (runs)
      state += "running, process " + std::to_string(pid_) + ", " + ProcessFigures(pid_) + ", started " +
               ClockTime(startedAt_);
    else if (!ended_)
      state += "not started";
    else
      state += std::string(endedByItself_ ? "ENDED BY ITSELF" : "stopped by the test") + " at " +
               ClockTime(endedAt_) + ", process " + std::to_string(lastPid_) + ", " + StatusText(endStatus_) +
               ", started " + ClockTime(startedAt_);
    if (ended_ && endStatus_ && WIFSIGNALED(*endStatus_) && WCOREDUMP(*endStatus_))
      state += " (its core where the system's pattern \"" + CorePattern() + "\" puts it; the server's folder: " +
               serverFolder_ + ")";
  }
  return state + "\n" + LogTail();
}

std::string ConnectOnceTheServerAnswers(TZ8DataModule& module, const FBSettings& settings) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::string error = module.Connect(settings);
    if (error.empty() || module.LastConnectFault() != z8::archive::ArchiveFault::ServerLost ||
        std::chrono::steady_clock::now() >= end)
      return error;
    // A refused connection returns at once: the next try comes a little later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

namespace {

// Attaches `db` as the administrator, starts `tr` on it and creates the
// server's user there; the caller grants in `tr` and commits.
void CreateServerUser(const FBSettings& admin, FbDatabase& db, FbTransaction& tr, const std::string& user,
                      const std::string& password) {
  db.Attach(admin.GetDatabaseName(), admin.UserName, admin.Password);
  tr.Start();
  // The names are this test's own; user management takes no parameters.
  FbExecuteImmediate(tr, "create user " + user + " password '" + password + "' using plugin Srp");
}

}  // namespace

void AddReadingUser(const FBSettings& admin, const std::string& user, const std::string& password,
                    bool readingProcedures, const std::string& withheld) {
  FbDatabase db;
  FbTransaction tr(db, FbTransactionKind::Concurrency);
  CreateServerUser(admin, db, tr, user, password);
  std::vector<std::string> grants;
  FbStatement tables(db, tr,
                     "select trim(RDB$RELATION_NAME) N from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0");
  for (tables.Open(); !tables.Eof(); tables.Next())
    grants.push_back("grant select on \"" + tables.GetString("N") + "\" to " + user);
  tables.Close();
  if (readingProcedures) {
    FbStatement procedures(db, tr,
                           "select trim(RDB$PROCEDURE_NAME) N from RDB$PROCEDURES where "
                           "RDB$PROCEDURE_NAME starting with 'spGet' or RDB$PROCEDURE_NAME = 'spCountEntries'");
    for (procedures.Open(); !procedures.Eof(); procedures.Next())
      if (procedures.GetString("N") != withheld)
        grants.push_back("grant execute on procedure \"" + procedures.GetString("N") + "\" to " + user);
    procedures.Close();
  }
  for (const std::string& grant : grants) FbExecuteImmediate(tr, grant);
  tr.Commit();
  db.Detach();
}

const std::vector<std::string>& DesignTables() {
  static const std::vector<std::string> tables = {
      "COUNTRY", "DBVERSION", "DOCTOR", "EXAMINATION", "EXAMINATION_ENTRY", "MEDICAL_CENTRE",
      "MEDICAL_GROUP", "PATIENT", "PATIENT2MEDGROUP", "REFPOINTS", "P_WAVE", "SIGNAL"};
  return tables;
}

void AddArchiveUser(const FBSettings& admin, const std::string& user, const std::string& password, ArchiveRole role) {
  // The procedures the upgrades added, which nobody is granted by hand.
  static const std::vector<std::string> added = {"spCountEntries", "spNoteArchiveChange", "spFoldArchiveChanges",
                                                 "spFoldPatientTally"};
  const bool writer = role == ArchiveRole::Writer;
  FbDatabase db;
  FbTransaction tr(db, FbTransactionKind::Concurrency);
  CreateServerUser(admin, db, tr, user, password);
  std::vector<std::string> grants;
  for (const std::string& table : DesignTables())
    grants.push_back(std::string("grant ") + (writer ? "select, insert, update, delete" : "select") + " on " + table +
                     " to " + user);
  FbStatement procedures(db, tr, "select trim(RDB$PROCEDURE_NAME) N from RDB$PROCEDURES where "
                                 "coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$PACKAGE_NAME is null");
  for (procedures.Open(); !procedures.Eof(); procedures.Next()) {
    const std::string name = procedures.GetString("N");
    if (std::find(added.begin(), added.end(), name) != added.end()) continue;
    if (writer || name.rfind("spGet", 0) == 0)
      grants.push_back("grant execute on procedure \"" + name + "\" to " + user);
  }
  procedures.Close();
  if (writer) {
    FbStatement generators(db, tr, "select trim(RDB$GENERATOR_NAME) N from RDB$GENERATORS where "
                                   "coalesce(RDB$SYSTEM_FLAG, 0) = 0");
    for (generators.Open(); !generators.Eof(); generators.Next())
      grants.push_back("grant usage on generator " + generators.GetString("N") + " to " + user);
    generators.Close();
  }
  for (const std::string& grant : grants) FbExecuteImmediate(tr, grant);
  tr.Commit();
  db.Detach();
}

}  // namespace z8test
