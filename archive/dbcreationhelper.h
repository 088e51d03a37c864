#pragma once
// The worker that creates a new archive: an empty database (page size 4096,
// default character set WIN1251) made through the client API with its
// parameters, then the creation script. A local archive file is made
// owner-only (0600) before anything is written into it. It is built suspended; the caller
// starts it, waits for it (polling Finished() from its wait window) and then
// reads `errorText`.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "archive/archivefault.h"
#include "archive/fbsettings.h"

class FbDatabase;

// The creation script the program carries.
std::string_view CreationScript();

// The embedded engine checks no password: whoever can read an archive file
// reads every patient in it. Missing folders on the way to `folder` are
// created owner-only (0700); folders that exist are left as they are.
void CreateOwnerOnlyFolders(const std::filesystem::path& folder);

// Gives the file `from` the name `to` only where no file has that name: a
// name taken, even by one that cannot be read now (a link to a disk not
// there), is never replaced. False with the reason in `ec` (file_exists when
// the name is taken).
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::error_code& ec);

class DbCreationHelper {
 public:
  // `script` must outlive the worker; the default is the program's own.
  explicit DbCreationHelper(const FBSettings& settings, std::string_view script = CreationScript());
  ~DbCreationHelper();  // waits for a started worker
  DbCreationHelper(const DbCreationHelper&) = delete;
  DbCreationHelper& operator=(const DbCreationHelper&) = delete;

  // Resumes the suspended worker; a second call does nothing.
  void Start();
  bool Started() const { return thread_.joinable(); }
  // True once the work has ended; safe to poll from any thread.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void Wait();
  // Cuts the work short from any thread: a call under way is cut, and the
  // work stops at the next step, the database's creation included (a
  // creation cannot be cut while it runs; it is stopped once made).
  // `errorText` is then not empty.
  void Cancel();

  // The work itself, run on the worker thread by Start().
  void Execute();

  const FBSettings settings;
  // Empty on success, else the message of the error that ended the work.
  // Read it after Finished() or Wait().
  std::string errorText;
  // The same failure in two parts, so that a window says its sentence and
  // keeps the engine's words for the detail: what the engine's refusal means
  // (Other: nothing known, or no engine error), and its own words.
  z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
  std::string engineText;

 private:
  std::string_view script_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  // The connection of the work under way, for Cancel; guarded by cancelLock_.
  std::mutex cancelLock_;
  FbDatabase* db_ = nullptr;
  bool cancelled_ = false;
};
