#include "tests/archive/loopbackserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "archive/archivefault.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "tests/archive/archivetestenv.h"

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
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free && !Listening(port)) return port;
  }
  // A system that hands out every port: one of its choice.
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
  root_ = fs::canonical(given);
  fs::create_directories(root_ / "tmp");
  port_ = FreePort();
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
    if (Listening(port_)) {
      // Another process's listener (the port taken while the server was
      // stopped) is never taken for the server, which cannot bind it.
      if (ListenerOf(port_, pid_)) return Greets();
      Stop();
      return "port " + std::to_string(port_) + " is taken by another process's listener";
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return "the server ended at once";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "the server does not listen on port " + std::to_string(port_);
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
    int status;
    if (!answers && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return "the server ended at once";
    }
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

void LoopbackServer::Stop() {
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
