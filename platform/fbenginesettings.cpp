#include "platform/fbenginesettings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "platform/fbclient.h"

using namespace Firebird;
using namespace z8::fbclient;

std::string FbServerMode() {
  IFirebirdConf* config = Master()->getConfigManager()->getFirebirdConf();
  const char* mode = config->asString(config->getKey("ServerMode"));
  std::string text = mode ? mode : "";
  config->release();
  return text;
}

std::string FbRootDirectory() {
  const char* root = Master()->getConfigManager()->getRootDirectory();
  return root ? root : "";
}

std::string KeepEngineLocksApart(const std::string& folder, const FbArchiveSharingRead& read) {
  if (const char* named = std::getenv("FIREBIRD_LOCK"); named && *named) return named;
  if (folder.empty()) return std::string();
  if (!read.OneProcess()) return std::string();
  ::setenv("FIREBIRD_LOCK", folder.c_str(), 1);
  return folder;
}

namespace {
FbEngineSettingsFault settingsReadFault = FbEngineSettingsFault::None;
}  // namespace

void FailEngineSettingsReadForTests(FbEngineSettingsFault fault) { settingsReadFault = fault; }

FbArchiveSharingRead FbReadArchiveSharing() {
  // Read by a child process: in this one the client library would fix its
  // lock folder as it read them. The child ends at once; one that does not
  // answer within moments leaves the folder the engine's own.
  const FbArchiveSharingRead noProcess{FbArchiveSharing::Processes, FbEngineSettingsFault::NoProcess};
  if (settingsReadFault == FbEngineSettingsFault::NoProcess) return noProcess;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return noProcess;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return noProcess;
  }
  if (child == 0) {
    ::close(fds[0]);
    if (settingsReadFault == FbEngineSettingsFault::NoAnswer)
      for (;;) ::pause();
    if (settingsReadFault == FbEngineSettingsFault::Ended) ::_exit(1);
    const std::string mode = FbServerMode() + "\n";
    const ssize_t written = ::write(fds[1], mode.data(), mode.size());
    ::_exit(written == static_cast<ssize_t>(mode.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kFbEngineModeReadSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[128];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    ended = n == 0;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // A child that ended at once (it crashed, say) is told apart from one that
  // kept silent: the fault lies elsewhere.
  if (answer.empty() || answer.back() != '\n')
    return {FbArchiveSharing::Processes, ended ? FbEngineSettingsFault::Ended : FbEngineSettingsFault::NoAnswer};
  answer.pop_back();
  std::string mode;
  for (const char c : answer) {
    const auto letter = static_cast<unsigned char>(c);
    if (!std::isspace(letter)) mode += static_cast<char>(std::tolower(letter));
  }
  // The engine's own names and their older ones for a process that keeps an
  // archive to itself.
  return {mode.empty() || mode == "super" || mode == "threadeddedicated" ? FbArchiveSharing::OneProcess
                                                                          : FbArchiveSharing::Processes};
}
