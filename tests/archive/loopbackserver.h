#pragma once
// A Firebird server of the test's own on a free loopback port, with its own
// configuration, lock folder and security database (and in it the
// administrator with a password made up for this run). The client library of
// the test process reads the same configuration, so the server must be
// started before the process makes its first database call. It can be stopped
// and started again on the same port, as an administrator stops and starts the
// server under connected workstations.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/fbsettings.h"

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

class LoopbackServer {
 public:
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
  bool Running() const { return pid_ > 0; }

  int port() const { return port_; }
  const std::string& password() const { return password_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::string Greets();
  std::filesystem::path root_;
  int port_ = 0;
  std::string password_;
  pid_t pid_ = 0;
  bool wireEncrypted_ = true;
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
