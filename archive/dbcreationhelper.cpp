#include "archive/dbcreationhelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "archive/archivefault.h"
#include "archive/archiveguard.h"
#include "archive/z8datamodule.h"

#include "platform/fbdatabase.h"
#include "platform/fbscript.h"
#include "platform/serverattach.h"
#include "platform/servertiming.h"

namespace {
constexpr int kPageSize = 4096;
constexpr char kCharacterSet[] = "WIN1251";
// The first page of a database file is its header page: its type first, its
// page size in the two bytes after the page's common part.
constexpr unsigned char kHeaderPageType = 1;
constexpr int kPageSizeOffset = 16;

// Whether `path` holds what a local creation leaves under its partial name:
// a file of this user's that is a database of the creation's page size, or
// one the engine had only just made (empty, or its first page not yet
// written: nothing but zeros). A link or anything else there is not the
// program's and is left alone.
bool LeftByACreation(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ours = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    unsigned char page[kPageSize];
    const ssize_t n = ::pread(fd, page, sizeof page, 0);
    const bool header = n > kPageSizeOffset + 1 && page[0] == kHeaderPageType &&
                        (page[kPageSizeOffset] | page[kPageSizeOffset + 1] << 8) == kPageSize;
    const bool unwritten = n >= 0 && n == std::min<off_t>(st.st_size, kPageSize) &&
                           std::all_of(page, page + n, [](unsigned char b) { return b == 0; });
    ours = header || unwritten;
  }
  ::close(fd);
  return ours;
}

// What the engine wrote reaches the disk before the file is named, and the
// name before the creation counts as done: a power cut then finds the whole
// archive under its name, or none. A file system that cannot sync is not a
// reason to refuse the archive.
void SyncToDisk(const std::filesystem::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// A file system that has no such call says so with one of these.
bool NotSupported(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

// Copies `from` into `to`, a name made here only where no file has it (an
// exclusive create): what holds the name meanwhile is never opened. The
// copy is on the disk before it counts as made; a copy that failed half way
// is removed, and only it (the name was made by this call).
bool CopyUnderAFreeName(const char* from, const char* to, std::error_code& ec) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  struct stat st {};
  int out = -1;
  if (::fstat(in, &st) != 0 ||
      (out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777)) < 0) {
    ec.assign(errno, std::generic_category());
    ::close(in);
    return false;
  }
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !error;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) error = errno;
      else done += w;
    }
    if (error) break;
  }
  if (!error && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  ::close(in);
  if (!error) return true;
  RenameCalls().unlink(to);
  ec.assign(error, std::generic_category());
  return false;
}

// Whether the server at `address` answers now, asked on a connection of the
// question's own: it greets a new connection (its answer to a connect request
// of the wire protocol, a refusal or its close included) within `deadline`.
// The host's system takes a connection for a server that does nothing with
// it, so only the server's own word counts. No client library: the question
// ends at its deadline, or as soon as `stop` is set, and leaves nothing
// running. False also for a connection refused (no server listens there).
bool ServerAnswers(const sockaddr_storage& address, socklen_t length, std::chrono::milliseconds deadline,
                   const std::atomic<bool>& stop) {
  // The attach of the connection it asks about, to the same host and port,
  // may be under way: the probe is told apart from its socket.
  const z8::serverattach::ProbeSocket probe(address.ss_family);
  const int s = probe.fd();
  if (s < 0) return false;
  const auto giveUp = std::chrono::steady_clock::now() + deadline;
  // Waits for `events` in slices, so that a stop is seen within one.
  auto await = [&](short events) {
    for (;;) {
      if (stop) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{s, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (n < 0 && errno != EINTR) return false;
      if (n > 0) return true;
    }
  };
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) return false;
  if (!await(POLLOUT)) return false;
  int error = 0;
  socklen_t errorLength = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) return false;
  // A connect request (op_connect, op_attach) of the wire protocol: no
  // database, no user, one protocol (10, generic architecture) offered. Its
  // words are 32-bit, most significant byte first.
  std::string request;
  for (const std::uint32_t word : {1u, 19u, 3u, 1u, 0u, 1u, 0u, 10u, 1u, 2u, 3u, 2u}) {
    const std::uint32_t net = htonl(word);
    request.append(reinterpret_cast<const char*>(&net), sizeof net);
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!await(POLLOUT)) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  if (!await(POLLIN)) return false;
  char answer[256];
  const ssize_t n = ::recv(s, answer, sizeof answer, 0);
  // Its words, or its close: the server has taken the request up.
  const bool answered = n >= 0;
  // Said goodbye without leaving anything unread that would reset the connection.
  ::shutdown(s, SHUT_WR);
  while (::recv(s, answer, sizeof answer, MSG_DONTWAIT) > 0) {
  }
  return answered;
}

// The process's creations let go at its end whose work still runs.
std::atomic<int> creationsLeftRunning{0};

std::mutex afterMakingLock;
std::function<void()> afterMaking;

std::mutex timingLock;
DbCreationHelper::Timing creationTiming;

}  // namespace

std::filesystem::path PartialArchiveName(const std::filesystem::path& archive) {
  std::filesystem::path partial = archive;
  partial += ".new";
  return partial;
}

NoReplaceCalls& RenameCalls() {
  static NoReplaceCalls calls{RenameNoReplace, ::link, ::unlink};
  return calls;
}

void CreateOwnerOnlyFolders(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (folder.empty() || fs::exists(folder)) return;
  CreateOwnerOnlyFolders(folder.parent_path() == folder ? fs::path() : folder.parent_path());
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::error_code& ec) {
  ec.clear();
  const NoReplaceCalls& calls = RenameCalls();
  if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) return true;
  int error = errno;
  if (!NotSupported(error)) {
    ec.assign(error, std::generic_category());
    return false;
  }
  // A file system that cannot refuse within the rename: a second name, which
  // a taken name refuses; one without hard links (some user-space file
  // systems refuse them as not permitted) gets a copy under a name made only
  // where none is. Either way the first name goes then; where it cannot, the
  // second goes again, so that the file is not left under two names.
  if (calls.link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    if (error != EPERM && !NotSupported(error)) {
      ec.assign(error, std::generic_category());
      return false;
    }
    if (!CopyUnderAFreeName(from.c_str(), to.c_str(), ec)) return false;
  }
  if (calls.unlink(from.c_str()) == 0) return true;
  error = errno;
  calls.unlink(to.c_str());
  ec.assign(error, std::generic_category());
  return false;
}

int CreationsLeftRunning() { return creationsLeftRunning.load(); }

void DbCreationHelper::SetTiming(const Timing& timing) {
  const std::lock_guard<std::mutex> lock(timingLock);
  creationTiming = timing;
}

DbCreationHelper::Timing DbCreationHelper::timing() {
  const std::lock_guard<std::mutex> lock(timingLock);
  return creationTiming;
}

struct DbCreationHelper::Work {
  Work(const FBSettings& s, std::string_view sc) : settings(s), script(sc), timing(DbCreationHelper::timing()) {}
  const FBSettings settings;
  const std::string_view script;
  const Timing timing;
  // Where the upgrade files lie; empty: the script's version is the archive's.
  std::filesystem::path programDir;
  std::string errorText;
  z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
  std::string engineText;
  Cut cut = Cut::None;
  bool nameTaken = false;
  std::atomic<bool> finished{false};
  // The connection of the work under way, for Cancel; guarded by lock, as
  // are the flags below.
  std::mutex lock;
  FbDatabase* db = nullptr;
  bool cancelled = false;
  // Let go at the program's end: counted among the creations left running
  // until it ends.
  bool letGo = false;
};

DbCreationHelper::DbCreationHelper(const FBSettings& settings, std::string_view script)
    : settings(settings), work_(std::make_shared<Work>(settings, script)) {}

DbCreationHelper::~DbCreationHelper() {
  if (!letGo_) Wait();
}

void DbCreationHelper::SetAfterMaking(std::function<void()> step) {
  const std::lock_guard<std::mutex> lock(afterMakingLock);
  afterMaking = std::move(step);
}

void DbCreationHelper::UpgradeFrom(const std::filesystem::path& programDir) {
  if (!Started()) work_->programDir = programDir;
}

void DbCreationHelper::Start() {
  if (Started() || Finished()) return;
  thread_ = std::thread([work = work_] { Run(*work); });
}

bool DbCreationHelper::Finished() const { return work_->finished.load(std::memory_order_acquire); }

void DbCreationHelper::Wait() {
  if (thread_.joinable()) thread_.join();
  if (!letGo_ && Finished()) TakeResults();
}

void DbCreationHelper::Cancel() {
  const std::lock_guard<std::mutex> lock(work_->lock);
  work_->cancelled = true;
  if (work_->db) work_->db->Cancel();
}

bool DbCreationHelper::LetGoIfCutTakesLonger(std::chrono::milliseconds grace) {
  Cancel();
  const auto giveUp = std::chrono::steady_clock::now() + grace;
  while (thread_.joinable() && !Finished() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    const std::lock_guard<std::mutex> lock(work_->lock);
    if (thread_.joinable() && !Finished()) {
      work_->letGo = true;
      ++creationsLeftRunning;
      letGo_ = true;
    }
  }
  if (!letGo_) {
    Wait();
    return true;
  }
  thread_.detach();
  return false;
}

void DbCreationHelper::Execute() {
  Run(*work_);
  TakeResults();
}

const DbCreationHelper::Timing& DbCreationHelper::timingUsed() const { return work_->timing; }

void DbCreationHelper::TakeResults() {
  errorText = work_->errorText;
  fault = work_->fault;
  engineText = work_->engineText;
  cut = work_->cut;
  nameTaken = work_->nameTaken;
}

namespace {

// Watches a server while it makes a database: asks it at every interval
// whether it still answers, and cuts the creation's connection (its attach
// under way) when an answer does not come within the deadline. Asks nothing
// where the server's address cannot be found (the attach then goes by its
// own bounds).
class ServerWatch {
 public:
  ServerWatch(const std::string& host, int port, const DbCreationHelper::Timing& timing, FbDatabase& db)
      : host_(host), port_(port), timing_(timing), db_(db) {
    thread_ = std::thread([this] { Watch(); });
  }
  ~ServerWatch() { Stop(); }
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Whether it cut the connection because the server gave no answer; read after Stop.
  bool FoundSilent() const { return silent_; }

 private:
  void Watch() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found) return;
    sockaddr_storage address{};
    const socklen_t length = found->ai_addrlen;
    std::memcpy(&address, found->ai_addr, length);
    ::freeaddrinfo(found);
    std::unique_lock<std::mutex> hold(lock_);
    while (!wake_.wait_for(hold, timing_.askEvery, [this] { return stop_.load(); })) {
      hold.unlock();
      const bool answers = ServerAnswers(address, length, timing_.deadline, stop_);
      hold.lock();
      if (stop_) return;
      if (answers) continue;
      silent_ = true;
      db_.Cancel();
      return;
    }
  }

  const std::string host_;
  const int port_;
  const DbCreationHelper::Timing timing_;
  FbDatabase& db_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::thread thread_;
};

}  // namespace

void DbCreationHelper::Run(Work& work) {
  work.errorText.clear();
  work.fault = z8::archive::ArchiveFault::Other;
  work.engineText.clear();
  work.cut = Cut::None;
  work.nameTaken = false;
  const FBSettings& settings = work.settings;
  const bool remote = !settings.Server.empty();
  const std::string archive = settings.GetDatabaseName();
  // A local archive is made under this name, and named once whole.
  const std::filesystem::path partial = remote ? std::filesystem::path() : PartialArchiveName(archive);
  // Set while the file under `partial` is this creation's: it goes when the
  // creation fails.
  bool madePartial = false;
  try {
    FbDatabase db;
    struct Cancellable {
      Work& work;
      explicit Cancellable(Work& w, FbDatabase& db) : work(w) {
        const std::lock_guard<std::mutex> lock(work.lock);
        work.db = &db;
      }
      ~Cancellable() {
        const std::lock_guard<std::mutex> lock(work.lock);
        work.db = nullptr;
      }
    } cancellable(work, db);
    // A cut asked for while no connection was there to cut (before the work
    // began, or while the database was being made) is kept and found here.
    auto stopIfCut = [&work] {
      const std::lock_guard<std::mutex> lock(work.lock);
      if (work.cancelled) throw std::runtime_error("the creation was cut short");
    };
    stopIfCut();
    if (!remote) {
      std::error_code ec;
      // An archive there is never replaced; nothing is made for it.
      if (std::filesystem::exists(std::filesystem::symlink_status(archive, ec))) {
        work.nameTaken = true;
        throw std::system_error(std::make_error_code(std::errc::file_exists), archive);
      }
      // What a creation cut short left under the partial name (the program
      // killed, a power cut): never named, never of use.
      if (LeftByACreation(partial)) std::filesystem::remove(partial, ec);
    }
    // On a server, as every other connection there: a host that answers
    // nothing is given up at the connect timeout, and a call of the script
    // that waits on a server gone silent is cut at the guard's deadline.
    ArchiveGuard guard(&db);
    // A server that greeted is waited for while it makes the database, which
    // on a busy one takes far longer than a login, for as long as it still
    // answers; past the creation's own bound it is stuck in it.
    const auto makingSince = std::chrono::steady_clock::now();
    std::unique_ptr<ServerWatch> watch;
    if (remote) watch = std::make_unique<ServerWatch>(settings.Server, settings.Port, work.timing, db);
    try {
      // The parameters travel as connection parameters, never inside a statement text.
      db.Create(remote ? archive : partial.string(), settings.UserName, settings.Password, kPageSize, kCharacterSet,
                remote ? work.timing.greetingSeconds : 0, remote ? work.timing.creationSeconds : 0);
      madePartial = !remote;
      if (watch) watch->Stop();
    } catch (const FbError& e) {
      // The cut is told as what it was: the server silent, or the bound.
      if (watch) watch->Stop();
      const std::lock_guard<std::mutex> lock(work.lock);
      if (!work.cancelled && z8::archive::FaultOf(e) == z8::archive::ArchiveFault::ServerLost) {
        if (watch && watch->FoundSilent())
          work.cut = Cut::ServerSilent;
        else if (std::chrono::steady_clock::now() - makingSince >= std::chrono::seconds(work.timing.creationSeconds))
          work.cut = Cut::TooLong;
      }
      throw;
    }
    watch.reset();
    {
      std::function<void()> step;
      {
        const std::lock_guard<std::mutex> lock(afterMakingLock);
        step = afterMaking;
      }
      if (step) step();
    }
    // From here on a cut finds the connection and cuts the call under way.
    stopIfCut();
    if (remote) guard.Start({settings.GetDatabaseName(), settings.UserName, settings.Password, true});
    if (!remote) {
      // The engine made the file with the process's umask; the patient data
      // that goes into it is for its owner alone.
      std::error_code ec;
      if (std::filesystem::is_regular_file(partial, ec))
        std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }
    RunScript(db, SplitScript(work.script), FbScriptMode::CommitEachDdl, "creation script");
    if (!work.programDir.empty()) {
      stopIfCut();
      BringNewArchiveToProgramVersion(db, work.programDir);
    }
    // The engine has written every page of it once its last connection is gone.
    db.Detach();
    guard.Stop();
    if (!remote) {
      SyncToDisk(partial, false);
      {
        // A cut asked for from here on finds the archive named.
        const std::lock_guard<std::mutex> lock(work.lock);
        if (work.cancelled) throw std::runtime_error("the creation was cut short");
        std::error_code ec;
        if (!RenameWithoutReplacing(partial, archive, ec)) {
          work.nameTaken = ec == std::errc::file_exists;
          throw std::system_error(ec, archive);
        }
        madePartial = false;
      }
      SyncToDisk(std::filesystem::path(archive).parent_path().empty() ? std::filesystem::path(".")
                                                                     : std::filesystem::path(archive).parent_path(),
                 true);
    }
  } catch (const FbError& e) {
    work.fault = z8::archive::FaultOf(e);
    work.engineText = e.what();
    const std::string sentence = z8::archive::CreationFaultSentence(work.fault);
    work.errorText = sentence.empty() ? work.engineText : sentence + "\n" + work.engineText;
  } catch (const std::exception& e) {
    work.errorText = e.what();
    work.engineText = work.errorText;
  }
  // Never named, so never of use: the connection to it is gone with `db`.
  if (madePartial) {
    std::error_code ec;
    std::filesystem::remove(partial, ec);
  }
  // Every call into the engine has returned by now: a creation let go is
  // no longer left running.
  const std::lock_guard<std::mutex> lock(work.lock);
  work.finished.store(true, std::memory_order_release);
  if (work.letGo) --creationsLeftRunning;
}
