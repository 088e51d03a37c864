#include "app/servercallwait.h"

#include <optional>

#include "app/serverwaitingline.h"
#include "archive/archivefault.h"
#include "platform/databasename.h"
#include "platform/servertiming.h"
#include "platform/terminationsignals.h"

namespace {

// Between turns of the waiting thread's events: the line is painted and moved
// at once to the eye, and a call that returns is seen as soon.
constexpr auto kTurnEvery = std::chrono::milliseconds(20);

// "host:port" of a connection's name "host/port:path", as the user is told a server.
std::string ServerOf(const std::string& database) {
  const z8::DatabaseName name = z8::ParseDatabaseName(database);
  if (!name.server) return database;
  return z8::archive::ServerText(name.host, name.port);
}

}  // namespace

ServerCallWait::ServerCallWait() : interface_(std::this_thread::get_id()) {
  thread_ = std::thread([this] { Work(); });
  FbSetCallWait(this);
}

ServerCallWait::~ServerCallWait() {
  FbSetCallWait(nullptr);
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  asked_.notify_all();
  thread_.join();
}

bool ServerCallWait::Takes() const { return std::this_thread::get_id() == interface_; }

void ServerCallWait::Make(FbDatabase& connection, const std::string& database, bool attach,
                          const std::function<void()>& call) {
  Call asked{&call, nullptr};
  std::unique_lock<std::mutex> hold(lock_);
  queue_.push_back(&asked);
  asked_.notify_all();
  if (!done_.wait_for(hold, z8::servertiming::kWaitShownAfter, [&] { return asked.done; })) {
    hold.unlock();
    {
      // Whatever leaves this block, the call is over first: it uses the
      // caller's objects.
      struct Over {
        ServerCallWait* self;
        Call& asked;
        ~Over() {
          std::unique_lock<std::mutex> hold(self->lock_);
          self->done_.wait(hold, [this] { return asked.done; });
        }
      } over{this, asked};
      const ServerWait wait;
      std::optional<ServerWaitingLine> line;
      if (!WaitingLineShows())
        line.emplace(ServerOf(database),
                     attach ? ServerWaitingLine::For::Connection : ServerWaitingLine::For::Answer);
      bool cut = false;
      for (;;) {
        TurnWhileWaitingOnServer();
        // The system's request to end reaches the program through a socket
        // that the wait's turns leave out: the call it waits for is cut
        // here, and the request is delivered once the wait is over.
        if (!cut && TerminationSignals::Requested()) {
          cut = true;
          connection.Cancel();
        }
        hold.lock();
        const bool done = done_.wait_for(hold, kTurnEvery, [&] { return asked.done; });
        hold.unlock();
        if (done) break;
      }
      // What the user typed until the call returned is taken for the window
      // it was typed into, before any box that says what came of the call.
      TurnWhileWaitingOnServer();
    }
    hold.lock();
  }
  hold.unlock();
  if (asked.error) std::rethrow_exception(asked.error);
}

void ServerCallWait::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    asked_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Call* call = queue_.front();
    queue_.pop_front();
    hold.unlock();
    try {
      (*call->call)();
    } catch (...) {
      call->error = std::current_exception();
    }
    hold.lock();
    call->done = true;
    done_.notify_all();
  }
}
