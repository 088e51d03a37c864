#pragma once
// A Firebird server of the test's own on a free loopback port, with its own
// configuration, lock folder and security database (and in it the
// administrator with a password made up for this run). The client library of
// the test process reads the same configuration, so the server must be
// started before the process makes its first database call. It can be stopped
// and started again on the same port, as an administrator stops and starts the
// server under connected workstations.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/fbsettings.h"
#include "tests/support/failurereport.h"

class TZ8DataModule;

namespace z8test {

// A loopback port that nothing listens on right now, outside the range the
// system hands out by itself (where it has one below it), so that no other
// process's socket is given it before a server of the test's binds it.
int FreePort();

// What of the Firebird server package this machine lacks (its server
// program, or the character sets, engine and login modules it runs with);
// empty when it is installed. The one reason a server test may be skipped:
// any other failure of the test server is the test's own.
std::string ServerPackageMissing();

// A server that ends by itself while it should run (a crash, a kill from
// outside) is said at once on standard error, with its status and the end of
// its log, and fails the test under way; the report of a failed test
// (tests/support/failurereport.h) tells its state and its log's end.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  // Stops the server if it still runs.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Set before Start: the server encrypts no connection (as one set up with
  // its wire encryption off), so that the test's proxy can read the requests.
  void LeaveTheWireUnencrypted() { wireEncrypted_ = false; }
  // Sets the server up in `root` (the process's own folder when empty) and
  // starts it. Empty when the server runs, else why it does not.
  std::string Start(const std::filesystem::path& root = {});
  // Starts the server that Start set up again, after Stop, on the same port.
  // Either returns once the server answers a connection, not when it only
  // listens; a port that another process listens on is said, never taken
  // for the server's.
  std::string Resume();
  // Stops the server and waits until it has ended; the connections it served are broken.
  void Stop();
  // Whether the server runs: started, and neither stopped nor ended by
  // itself. The end of a server is noticed here too, and its status kept.
  bool Running() const;
  // Whether the server ended by itself (not by Stop) since it was last started.
  bool EndedByItself() const;
  // Its state in a few lines, as the report of a failed test tells it:
  // running (with its process's threads, memory and sockets), stopped, or
  // ended by itself with its exit status or signal; then the last entries
  // of its Firebird log.
  std::string Describe() const;
  // The last `entries` entries of the Firebird log since the server started
  // (Debian's server writes one log for every engine and server of the
  // machine), and the end of the server's own output where it wrote any.
  std::string LogTail(int entries = 15) const;

  int port() const { return port_; }
  // The running server's process; 0 while none runs.
  pid_t pid() const {
    const std::lock_guard<std::mutex> held(lock_);
    return pid_;
  }
  const std::string& password() const { return password_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::string Greets();
  // Under lock_: notes the server's end once it has ended (reaping it, its
  // status kept); whether it runs.
  bool RunsLocked() const;
  // Watches the running server until Stop, saying at once an end of its own.
  void Watch();
  void StopWatching();
  std::filesystem::path root_;
  int port_ = 0;
  std::string password_;
  bool wireEncrypted_ = true;

  mutable std::mutex lock_;
  // The running server's process; 0 while none runs.
  mutable pid_t pid_ = 0;
  // The last server's process and how it ended, once it has.
  mutable pid_t lastPid_ = 0;
  mutable std::optional<int> endStatus_;  // as waitpid gives it; none when another waited for it
  mutable bool ended_ = false;
  mutable bool endedByItself_ = false;
  mutable std::chrono::system_clock::time_point endedAt_;
  std::chrono::system_clock::time_point startedAt_;
  std::string serverFolder_;  // its working folder once it answered
  bool stopping_ = false;
  bool watchStop_ = false;
  std::condition_variable wake_;
  std::thread watch_;
  // Last: it describes the server as the object goes.
  ReportSource report_{[this] { return Describe(); }};
};

// Connects `module`, a workstation of the test's own, to `settings`' archive.
// A server that does not answer within the program's greeting bound (one
// loaded machine's server right after its start, say) is tried again for a
// minute at most; any other refusal is returned at once. Connect's error
// text: empty once connected.
std::string ConnectOnceTheServerAnswers(TZ8DataModule& module, const FBSettings& settings);

// Creates a user of the server's own through the administrator's `admin`
// settings and grants him reading the archive's tables and, when
// `readingProcedures`, the procedures that read, except the one named
// `withheld` (a user who may look at the archive but not change it).
void AddReadingUser(const FBSettings& admin, const std::string& user, const std::string& password,
                    bool readingProcedures, const std::string& withheld = {});

// The archive's own objects as its creation script makes them: the twelve
// tables. What an administrator grants a user names these, the archive's
// procedures and its generators, never what the program added to them.
const std::vector<std::string>& DesignTables();

// Creates a user of the server's own through the administrator's `admin`
// settings and grants him what the README's "Protecting the archive" grants:
// a reader SELECT on the twelve tables and EXECUTE on the procedures that
// read ("spGet..."); a writer SELECT, INSERT, UPDATE and DELETE on the twelve
// tables, EXECUTE on every procedure of the creation script and USAGE on its
// eight generators. Nothing on what the upgrades added.
enum class ArchiveRole { Reader, Writer };
void AddArchiveUser(const FBSettings& admin, const std::string& user, const std::string& password, ArchiveRole role);

}  // namespace z8test

// In a server test's set-up or body, with `error` what the test server's
// start said (empty once it runs): skips the test when the server package is
// absent, and fails it with `error` for anything else.
#define Z8_REQUIRE_TEST_SERVER(error)                                                       \
  do {                                                                                      \
    if (const std::string z8ServerError = (error); !z8ServerError.empty()) {                \
      if (const std::string z8Missing = z8test::ServerPackageMissing(); !z8Missing.empty()) \
        GTEST_SKIP() << z8Missing;                                                          \
      FAIL() << z8ServerError;                                                              \
    }                                                                                       \
  } while (0)
