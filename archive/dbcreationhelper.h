#pragma once
// The worker that creates a new archive: an empty database (page size 4096,
// default character set WIN1251) made through the client API with its
// parameters, then the creation script, and where asked the upgrade files
// that bring it to the program's version. A local archive is made whole in a
// work folder of the creation's own beside its name (kCreationWorkPrefix) and
// given its name only then, so that a creation cut at any moment (the program
// killed, a power cut) leaves either no archive or a whole one under the name,
// and nothing of the user's beside it is ever taken for what it left. On a
// server the file cannot be renamed from here: it has its name from the
// start, and the version row, the creation script's last step, tells a whole
// one. A local archive file is made owner-only (0600) before anything is
// written into it. It is built suspended; the caller
// starts it, waits for it (polling Finished() from its wait window) and then
// reads `errorText`.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "archive/archivefault.h"
#include "archive/fbsettings.h"
#include "platform/servertiming.h"

// The creation script the program carries.
std::string_view CreationScript();

// The embedded engine checks no password: whoever can read an archive file
// reads every patient in it. Missing folders on the way to `folder` are
// created owner-only (0700); folders that exist are left as they are.
void CreateOwnerOnlyFolders(const std::filesystem::path& folder);

// A local archive is made inside a work folder that its creation makes new
// in the archive's folder, under a name no file had (this prefix, then six
// letters chosen where none is taken), owner-only (0700), and that only this
// creation uses: the engine makes the file kCreationWorkFile in it, and the
// file is named the archive once whole. The folder also holds a marker
// (kCreationWorkMarker) that the creation keeps locked for as long as it
// runs. A creation cut short (the program killed, a power cut) leaves its
// folder; the next creation in that folder removes it, and only it: a folder
// of this name that the user owns alone, whose marker holds the program's
// words and whose lock no running creation holds (one with no marker yet
// goes only when empty). Nothing else beside the archive's name is ever
// removed.
inline constexpr char kCreationWorkPrefix[] = ".Zelmora8-creation-";
inline constexpr char kCreationWorkFile[] = "new-archive.fdb";
inline constexpr char kCreationWorkMarker[] = "creation";

// Gives the file `from` the name `to` only where no file has that name: a
// name taken, even by one that cannot be read now (a link to a disk not
// there), is never replaced. A file system that cannot refuse a taken name
// within a rename is given a second name that a taken name refuses (a hard
// link), and one without hard links a copy made under a name created only
// where none is (the copy then takes the file's place). False with the reason
// in `ec` (file_exists when the name is taken); nothing is left under `to`
// then, and `from` is as it was.
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::error_code& ec);

// The file system's calls that RenameWithoutReplacing makes, and the sync
// that puts a new archive and its name on the disk, each as the system's call
// returns (-1 with errno set on failure). A test puts its own in their place
// to stand for a file system without one of them, or a disk that fails.
struct NoReplaceCalls {
  int (*renameNoReplace)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*fsync)(int fd);
};
NoReplaceCalls& RenameCalls();

class DbCreationHelper {
 public:
  // The waits of a creation on a server: the program's are servertiming's;
  // tests shorten them.
  struct Timing {
    int greetingSeconds = z8::servertiming::kGreetingSeconds;  // the attach's wait for the greeting
    // The whole creation's attach: past it the server is stuck in the creation.
    int creationSeconds = z8::servertiming::kCreationSeconds;
    // While the server makes the database it is asked this often whether it
    // still answers; an answer not come within `deadline` finds it lost.
    std::chrono::milliseconds askEvery = z8::servertiming::kQuestionAfter;
    std::chrono::milliseconds deadline = z8::servertiming::kDeadline;
  };
  // What cut a creation on a server short, where the creation cut it itself.
  enum class Cut {
    None,
    ServerSilent,  // the server stopped answering while it made the database
    TooLong,       // it still answered, but made nothing within creationSeconds
  };

  // How long a cut creation is given to stop before it is let go (LetGoIfCutTakesLonger).
  static constexpr std::chrono::milliseconds kCutTakes{300};

  // `script` must outlive the worker; the default is the program's own.
  explicit DbCreationHelper(const FBSettings& settings, std::string_view script = CreationScript());
  ~DbCreationHelper();  // waits for a started worker, unless it was let go
  DbCreationHelper(const DbCreationHelper&) = delete;
  DbCreationHelper& operator=(const DbCreationHelper&) = delete;

  // Before Start: the new archive is also brought to the program's version
  // by the upgrade files in `programDir` before it counts as made, so that
  // its first connection finds nothing to upgrade. Without it the archive
  // stays at the creation script's version.
  void UpgradeFrom(const std::filesystem::path& programDir);

  // Resumes the suspended worker; a second call does nothing.
  void Start();
  bool Started() const { return thread_.joinable() || letGo_; }
  // True once the work has ended; safe to poll from any thread.
  bool Finished() const;
  // Waits for the work to end; its results are read after it.
  void Wait();
  // Cuts the work short from any thread: a call under way is cut, and the
  // work stops at the next step, the database's creation included (a
  // creation cannot be cut while it runs; it is stopped once made).
  // `errorText` is then not empty.
  void Cancel();
  // At the program's end: cuts the work, and when it has not stopped within
  // `grace` (it is inside a step the engine cannot cut: the engine making the
  // database, loading its modules), lets it run on by itself instead of
  // waiting for it. The work then ends on its own, with nothing named after
  // it; until it has, CreationsLeftRunning() counts it, and the process must
  // not shut the engine down under it. A local creation let go keeps its
  // work folder, where the engine may still be making the file: the work
  // removes it when it ends, and where the program ends first, the next
  // creation in that folder does. True when the work ended (its results are
  // then read as after Wait), false when it was let go.
  bool LetGoIfCutTakesLonger(std::chrono::milliseconds grace = kCutTakes);

  // The work itself, run on the worker thread by Start(); called directly,
  // it runs on the caller's thread.
  void Execute();

  const FBSettings settings;
  // Empty on success, else the message of the error that ended the work.
  // Read it after Wait().
  std::string errorText;
  // The same failure in two parts, so that a window says its sentence and
  // keeps the engine's words for the detail: what the engine's refusal means
  // (Other: nothing known, or no engine error), and its own words.
  z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
  std::string engineText;
  Cut cut = Cut::None;
  // A local archive not named because a file has its name: nothing was
  // replaced, and nothing of the creation is left.
  bool nameTaken = false;
  // The timing this creation goes by.
  const Timing& timingUsed() const;

  // The timing of the creations made from now on; for tests.
  static void SetTiming(const Timing& timing);
  static Timing timing();

  // For tests: run on the worker right after the engine made the database,
  // before the work looks for a cut, so that a test can hold the work as the
  // engine holds it inside a step of its own. None by default.
  static void SetAfterMaking(std::function<void()> step);

 private:
  // What the worker uses, shared with it: a worker let go keeps it alive.
  struct Work;
  static void Run(Work& work);
  void TakeResults();
  std::shared_ptr<Work> work_;
  std::thread thread_;
  bool letGo_ = false;
};

// The creations let go at the program's end that are still inside the engine.
int CreationsLeftRunning();
