#include "archive/dbcreationhelper.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archivefault.h"
#include "archive/archiveguard.h"
#include "archive/z8datamodule.h"

#include "platform/fbdatabase.h"
#include "platform/fbscript.h"
#include "platform/servertiming.h"

namespace {
constexpr int kPageSize = 4096;
constexpr char kCharacterSet[] = "WIN1251";
}  // namespace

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
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int error = errno;
  // A file system that cannot refuse within the rename: a second name, which
  // a taken name refuses, then the first name goes.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    error = errno;
  }
  ec.assign(error, std::generic_category());
  return false;
}

DbCreationHelper::DbCreationHelper(const FBSettings& settings, std::string_view script)
    : settings(settings), script_(script) {}

DbCreationHelper::~DbCreationHelper() { Wait(); }

void DbCreationHelper::Start() {
  if (thread_.joinable() || Finished()) return;
  thread_ = std::thread([this] { Execute(); });
}

void DbCreationHelper::Wait() {
  if (thread_.joinable()) thread_.join();
}

void DbCreationHelper::Cancel() {
  const std::lock_guard<std::mutex> lock(cancelLock_);
  cancelled_ = true;
  if (db_) db_->Cancel();
}

void DbCreationHelper::Execute() {
  errorText.clear();
  fault = z8::archive::ArchiveFault::Other;
  engineText.clear();
  try {
    const bool remote = !settings.Server.empty();
    FbDatabase db;
    struct Cancellable {
      DbCreationHelper& helper;
      explicit Cancellable(DbCreationHelper& h, FbDatabase& db) : helper(h) {
        const std::lock_guard<std::mutex> lock(helper.cancelLock_);
        helper.db_ = &db;
      }
      ~Cancellable() {
        const std::lock_guard<std::mutex> lock(helper.cancelLock_);
        helper.db_ = nullptr;
      }
    } cancellable(*this, db);
    // A cut asked for while no connection was there to cut (before the work
    // began, or while the database was being made) is kept and found here.
    auto stopIfCut = [this] {
      const std::lock_guard<std::mutex> lock(cancelLock_);
      if (cancelled_) throw std::runtime_error("the creation was cut short");
    };
    stopIfCut();
    // On a server, as every other connection there: a host that answers
    // nothing is given up at the connect timeout, and a call of the script
    // that waits on a server gone silent is cut at the guard's deadline.
    ArchiveGuard guard(&db);
    // The parameters travel as connection parameters, never inside a statement text.
    db.Create(settings.GetDatabaseName(), settings.UserName, settings.Password, kPageSize, kCharacterSet,
              remote ? z8::servertiming::kGreetingSeconds : 0);
    // From here on a cut finds the connection and cuts the call under way.
    stopIfCut();
    if (remote) guard.Start({settings.GetDatabaseName(), settings.UserName, settings.Password, true});
    if (!remote) {
      // The engine made the file with the process's umask; the patient data
      // that goes into it is for its owner alone.
      const std::filesystem::path file(settings.GetDatabaseName());
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec))
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace);
    }
    RunScript(db, SplitScript(script_), FbScriptMode::CommitEachDdl, "creation script");
    db.Detach();
    guard.Stop();
  } catch (const FbError& e) {
    fault = z8::archive::FaultOf(e);
    engineText = e.what();
    const std::string sentence = z8::archive::CreationFaultSentence(fault);
    errorText = sentence.empty() ? engineText : sentence + "\n" + engineText;
  } catch (const std::exception& e) {
    errorText = e.what();
    engineText = errorText;
  }
  finished_.store(true, std::memory_order_release);
}
