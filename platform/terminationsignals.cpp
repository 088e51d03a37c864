#include "platform/terminationsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <firebird/Interface.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/serverattach.h"

namespace {

int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<bool> requested{false};

void OnSignal(int number) {
  // Only async-signal-safe work here: atomic stores and one byte down the
  // pipe. The thread that owns the object may be blocked in an attach to a
  // server that does not answer, and hear the request only once that ends:
  // every attach is cut from here on, by its own watch.
  // The interrupted code may be about to test errno: the write's (EAGAIN on
  // a full pipe) must not reach it.
  const int interruptedErrno = errno;
  requested.store(true);
  z8::serverattach::EndEveryAttach();
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t written = ::write(pipeFds[0], &byte, 1);
  errno = interruptedErrno;
}

void WhileEnding(int) {}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

// Asks the client library for a connection whose parameters it refuses at
// once, before it looks for any engine or server: that first request is what
// makes it install its handlers. It costs the library's own start, which
// every later call would pay otherwise: it reads its configuration
// (firebird.conf, plugins.conf) and starts a thread of its own, and loads no
// engine. Measured in a fresh process: 0.7-2 ms on an idle core (median
// 0.9 ms), up to about 10 ms on a machine busy with builds; bench/startup_bench
// prints it beside each start.
void LetTheEngineInstallItsHandlers() {
  Firebird::IMaster* master = Firebird::fb_get_master_interface();
  Firebird::CheckStatusWrapper status(master->getStatus());
  Firebird::IProvider* provider = master->getDispatcher();
  const unsigned char malformed[] = {0xFF};
  if (Firebird::IAttachment* attachment = provider->attachDatabase(&status, "", sizeof malformed, malformed)) {
    attachment->detach(&status);
    attachment->release();
  }
  provider->release();
  status.dispose();
}

bool installed = false;
// Set by Install(): the handlers are the program's for the whole process.
bool wholeProcess = false;

void SetUp() {
  if (installed) return;
  if (pipeFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) return;
  LetTheEngineInstallItsHandlers();
  SetHandler(OnSignal);
  installed = true;
}

}  // namespace

bool TerminationSignals::Requested() { return requested.load(); }

void TerminationSignals::Install() {
  wholeProcess = true;
  SetUp();
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  SetUp();
  if (!installed) return;
  notifier_ = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::OnReadable);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  SetHandler(wholeProcess ? WhileEnding : SIG_DFL);
  installed = false;
  // A request not yet delivered was for this run, which is ending: a later
  // object in this process (a test's next run) starts without it.
  unsigned char stale = 0;
  while (::read(pipeFds[1], &stale, 1) == 1) {
  }
  requested.store(false);
  z8::serverattach::AttachAgain();
}

void TerminationSignals::OnReadable() {
  unsigned char byte = 0;
  while (::read(pipeFds[1], &byte, 1) == 1) Q_EMIT terminationRequested(byte);
}
