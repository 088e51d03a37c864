#pragma once
// How long the program waits on an archive server, in one place. The waits
// are made for a practice's server shared by its workstations, on machines
// that may be busy: a bare attach to a server starved of processor time took
// up to about 6 s. A server that is slow is waited for; one that stops
// answering is given up within seconds, and the user is told.

#include <chrono>

namespace z8::servertiming {

// The wait for a server's greeting at each attach (the client's connect
// timeout): a host that takes the connection and says nothing holds a
// connection, the start-up's check of the server or "Повтор" no longer.
inline constexpr int kGreetingSeconds = 5;

// A call into the client library running this long has the guard ask the
// server a question of its own: shorter calls, nearly all, cost nothing, and
// a network that stopped is noticed within a second.
inline constexpr std::chrono::milliseconds kQuestionAfter{1000};

// How long the guard's question may wait for its answer before the server is
// taken as lost and the watched call is cut: a server that answers a question
// taking no lock within 4 s is busy, not gone. Only the wait for the answer
// counts, never the attach of the guard's own connection.
inline constexpr std::chrono::milliseconds kDeadline{4000};

// A write that meets another's lock waits this long at most (the engine's
// lock time-out): a lock held by a connection the network cut stays until the
// server lets it go, and the user is told the patient is held instead.
inline constexpr int kLockTimeoutSeconds = 4;

// How long an attach to a server that has greeted may take as a whole, the
// login and the first read included: a server on one core shared with other
// work took up to 4 s to log in eleven workstations connecting at once; a
// greeting that came and then nothing more is a server lost in the login.
inline constexpr int kLoginSeconds = 30;

// Between the archive window's checks of the archive's count of changes: the
// lists follow other workstations within a few seconds at one short read.
inline constexpr std::chrono::milliseconds kFollowTick{2000};

// Between tries to attach again while the window follows a lost server.
inline constexpr std::chrono::milliseconds kRetry{3000};

// How long an attach to a server waits for another attach of this process to
// end: each attach finds its own socket by what it added, which needs the
// attaches one at a time. A greeting and a question's deadline cover a slow
// server's whole attach; one that takes longer is stuck on a network that
// stopped after its greeting, and the attach goes on without finding its
// socket (its cut falls back to the client library's own).
inline constexpr std::chrono::milliseconds kAttachQueue =
    std::chrono::seconds(kGreetingSeconds) + kDeadline;

}  // namespace z8::servertiming
