#pragma once
// The user-interface thread's calls into the archive on a server, made where
// the user sees the wait: each such call runs on a thread of its own while the
// interface thread waits for it, turning its window-system events only (the
// user's input held for after the wait, no work of the program's: see
// ServerWait); a call that
// has not returned within servertiming's kWaitShownAfter shows the waiting
// line naming the server until it returns. The guard that times and cuts the
// data module's calls times them there as before, so a call it cuts closes the
// line as it returns, before the box that tells it. A call of a wait that
// already shows its line (a connection made again under "Повтор") keeps that
// line. The system's request to end the program, which those turns leave
// waiting, cuts the call under way, whatever its connection: the program
// ends at once, not once the network gives up. (An archive guard cuts the
// calls of the connection it watches at the end wherever they are made, the
// start's reads before any wait among them; a connection that no guard
// watches, the settings' check of a connection, has only this cut.)
//
// The calls run one at a time, in the order asked: a call asked inside a wait
// (by work the program let run there) waits behind the one under way.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fbdatabase.h"

class ServerCallWait : public FbCallWait {
 public:
  // Takes the calls of the thread that makes it (the interface thread), as
  // the program's FbCallWait until it goes.
  ServerCallWait();
  ~ServerCallWait() override;
  ServerCallWait(const ServerCallWait&) = delete;
  ServerCallWait& operator=(const ServerCallWait&) = delete;

  bool Takes() const override;
  void Make(FbDatabase& connection, const std::string& database, bool attach,
            const std::function<void()>& call) override;

 private:
  struct Call {
    const std::function<void()>* call;
    std::exception_ptr error;
    bool done = false;
  };
  void Work();
  const std::thread::id interface_;
  std::mutex lock_;
  std::condition_variable asked_;
  std::condition_variable done_;
  std::deque<Call*> queue_;
  bool stop_ = false;
  std::thread thread_;
};
