#include "archive/dbcreationhelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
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
#include <utility>
#include <vector>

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
// What the marker of a work folder says, for whoever comes across one.
constexpr char kMarkerWords[] =
    "Zelmora8 makes a new archive in this folder and names it once whole; a folder left here by a creation cut short "
    "goes with the next creation in the folder above.\n";

// The folder a local archive's file lies in, as a path that can be opened.
std::filesystem::path FolderOf(const std::filesystem::path& archive) {
  return archive.parent_path().empty() ? std::filesystem::path(".") : archive.parent_path();
}

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Release() { return std::exchange(fd, -1); }
};

[[noreturn]] void ThrowErrno(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

// Removes a work folder's own names, the engine's file and the marker, then
// the folder, where it is empty then: anything else in it stays, and so
// does the folder. `folder` is opened without following a link, and the
// names inside are removed through it.
void RemoveWorkFolder(const std::filesystem::path& folder) {
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return;
  ::unlinkat(dir.fd, kCreationWorkFile, 0);
  ::unlinkat(dir.fd, kCreationWorkMarker, 0);
  const Fd parent(::open(FolderOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd >= 0) ::unlinkat(parent.fd, folder.filename().c_str(), AT_REMOVEDIR);
}

// Makes the creation's work folder in `folder`: a name that nothing had
// (mkdtemp: owner-only, made only where no file has the name), its marker
// made in it and locked for as long as `marker` stays open. Throws with the
// reason; nothing of it is left then.
std::filesystem::path MakeWorkFolder(const std::filesystem::path& folder, int& marker) {
  std::string name = (folder / kCreationWorkPrefix).string() + "XXXXXX";
  if (!::mkdtemp(name.data())) ThrowErrno(errno, folder);
  const std::filesystem::path made(name);
  const Fd dir(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Fd mark(dir.fd < 0 ? -1
                     : ::openat(dir.fd, kCreationWorkMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600));
  int error = dir.fd < 0 || mark.fd < 0 ? errno : 0;
  if (!error && ::flock(mark.fd, LOCK_EX | LOCK_NB) != 0) error = errno;
  const std::size_t length = sizeof kMarkerWords - 1;
  if (!error && ::write(mark.fd, kMarkerWords, length) != static_cast<ssize_t>(length)) error = errno ? errno : EIO;
  if (error) {
    RemoveWorkFolder(made);
    ThrowErrno(error, made);
  }
  marker = mark.Release();
  return made;
}

// Removes from `folder` what creations cut short left there, and only that:
// in a folder (not a link) of the prefix's name, the user's alone (0700 as
// it was made), a marker that is the user's file, holds the program's words
// and is not locked (a creation that still runs, in this process or another,
// holds its lock, which the system lets go of when the process ends) goes
// with the engine's file beside it; then the folder, where it is empty.
// Whatever else is there stays: a folder with no marker (one cut before its
// marker was made) goes only when it is empty, one whose marker holds other
// words, or none yet, stays whole.
void RemoveLeftoversOfCutCreations(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> candidates;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == sizeof kCreationWorkPrefix - 1 + 6 && name.rfind(kCreationWorkPrefix, 0) == 0)
      candidates.push_back(it->path());
  }
  const Fd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return;
  for (const std::filesystem::path& candidate : candidates) {
    const Fd dir(::openat(parent.fd, candidate.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
      continue;
    const Fd marker(::openat(dir.fd, kCreationWorkMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (marker.fd >= 0) {
      if (::fstat(marker.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
          ::flock(marker.fd, LOCK_EX | LOCK_NB) != 0)
        continue;
      char words[sizeof kMarkerWords];
      const ssize_t n = ::pread(marker.fd, words, sizeof words, 0);
      const std::size_t length = sizeof kMarkerWords - 1;
      if (n != static_cast<ssize_t>(length) || std::memcmp(words, kMarkerWords, length) != 0) continue;
      // Removed while its lock is held.
      ::unlinkat(dir.fd, kCreationWorkFile, 0);
      ::unlinkat(dir.fd, kCreationWorkMarker, 0);
    } else if (errno != ENOENT) {
      continue;
    }
    ::unlinkat(parent.fd, candidate.filename().c_str(), AT_REMOVEDIR);
  }
}

// What the engine wrote reaches the disk before the file is named, and the
// name before the creation counts as done: a power cut then finds the whole
// archive under its name, or none. A sync that fails (the disk could not
// write it: EIO, no room left) fails the creation; a file system that has no
// sync for the file (EINVAL), or a folder that may be written but not read,
// cannot be synced, and that is not a reason to refuse the archive.
// `identity`, where given, receives the file's identity.
void SyncToDisk(const std::filesystem::path& path, bool folder, struct stat* identity = nullptr) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW)));
  if (fd.fd < 0) {
    if (folder && errno == EACCES) return;
    ThrowErrno(errno, path);
  }
  if (identity && ::fstat(fd.fd, identity) != 0) ThrowErrno(errno, path);
  if (RenameCalls().fsync(fd.fd) != 0 && errno != EINVAL) ThrowErrno(errno, path);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the name `archive` from the file `identity` names, a file a
// creation made: moved into a new work folder and removed there; anything
// else under the name stays, or is given the name back.
void TakeBack(const std::filesystem::path& archive, const struct stat& identity) {
  struct stat there {};
  if (::lstat(archive.c_str(), &there) != 0 || !SameFile(there, identity)) return;
  int marker = -1;
  std::filesystem::path folder;
  try {
    folder = MakeWorkFolder(FolderOf(archive), marker);
  } catch (const std::system_error&) {
    return;
  }
  const Fd lock(marker);
  const std::filesystem::path taken = folder / kCreationWorkFile;
  std::error_code ec;
  const bool moved = RenameWithoutReplacing(archive, taken, ec);
  if (moved && (::lstat(taken.c_str(), &there) != 0 || !SameFile(there, identity)) &&
      !RenameWithoutReplacing(taken, archive, ec)) {
    // Not the creation's, and it cannot have its name back: it stays where
    // it is, in a folder no longer marked as a creation's.
    ::unlink((folder / kCreationWorkMarker).c_str());
    return;
  }
  RemoveWorkFolder(folder);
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
  if (!error && RenameCalls().fsync(out) != 0) error = errno;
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

NoReplaceCalls& RenameCalls() {
  static NoReplaceCalls calls{RenameNoReplace, ::link, ::unlink, ::fsync};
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
  // A local creation's work folder, once made, and its marker, locked while
  // it is open.
  std::filesystem::path workFolder;
  int marker = -1;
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
  // The work folder stays with the work: the engine may still be making its
  // file there, and a file made after its folder began to go would be left
  // in a folder without its marker, which no later creation takes for one of
  // its own. The work removes it once the engine has returned; a program that
  // ends first leaves it whole, its marker's lock gone with the process, to
  // the next creation in that folder.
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
  // A local archive is made under this name, in its creation's work folder,
  // and named once whole.
  std::filesystem::path made;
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
      // What creations cut short left beside it (the program killed, a power
      // cut): never named, never of use.
      RemoveLeftoversOfCutCreations(FolderOf(archive));
      const std::lock_guard<std::mutex> lock(work.lock);
      if (work.cancelled) throw std::runtime_error("the creation was cut short");
      work.workFolder = MakeWorkFolder(FolderOf(archive), work.marker);
      made = work.workFolder / kCreationWorkFile;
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
      db.Create(remote ? archive : made.string(), settings.UserName, settings.Password, kPageSize, kCharacterSet,
                remote ? work.timing.greetingSeconds : 0, remote ? work.timing.creationSeconds : 0);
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
      if (std::filesystem::is_regular_file(made, ec))
        std::filesystem::permissions(made, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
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
      struct stat identity {};
      SyncToDisk(made, false, &identity);
      {
        // A cut asked for from here on finds the archive named.
        const std::lock_guard<std::mutex> lock(work.lock);
        if (work.cancelled) throw std::runtime_error("the creation was cut short");
        std::error_code ec;
        if (!RenameWithoutReplacing(made, archive, ec)) {
          work.nameTaken = ec == std::errc::file_exists;
          throw std::system_error(ec, archive);
        }
      }
      // The work folder goes right after the naming: only a cut in the
      // moment between leaves it, to the next creation there. The folder's
      // sync then puts both on the disk.
      RemoveWorkFolder(work.workFolder);
      try {
        SyncToDisk(FolderOf(archive), true);
      } catch (const std::system_error&) {
        // The name may not be on the disk: the archive is not told made, so
        // it is not left named either. Taken back into a work folder of the
        // creation's own (nothing is in the way there), while the name holds
        // the file this creation made; should another have taken its place
        // meanwhile, that one goes back.
        TakeBack(archive, identity);
        throw;
      }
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
  // Named, the folder went then. Then its lock goes.
  if (!made.empty()) RemoveWorkFolder(work.workFolder);
  {
    const std::lock_guard<std::mutex> lock(work.lock);
    if (work.marker >= 0) ::close(std::exchange(work.marker, -1));
  }
  // Every call into the engine has returned by now: a creation let go is
  // no longer left running.
  const std::lock_guard<std::mutex> lock(work.lock);
  work.finished.store(true, std::memory_order_release);
  if (work.letGo) --creationsLeftRunning;
}
