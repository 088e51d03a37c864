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

// How long the making of a new archive on a server may take as a whole, its
// attach included: a server that has greeted and still answers is waited
// for while it makes the database (a busy one takes far longer than a
// login); one that makes nothing within ten minutes is stuck in it, and the
// user is told so, not that it does not answer.
inline constexpr int kCreationSeconds = 600;

// Between the archive window's checks of the archive's count of changes: the
// lists follow other workstations within a few seconds at one short read.
inline constexpr std::chrono::milliseconds kFollowTick{2000};

// Between tries to attach again while the window follows a lost server.
inline constexpr std::chrono::milliseconds kRetry{3000};

// The client library counts the greeting's timeout in its own way: an attach
// it gave up on may return this much before the timeout's seconds as counted
// here, and is still one that heard nothing.
inline constexpr std::chrono::milliseconds kGreetingEarly{500};

// How long an attach to a server waits for another attach of this process to
// end: each attach finds its own socket by what it added, which needs the
// attaches one at a time. The one under way ends by its own bounds (the
// greeting's, then the login's) or is cut at them; the next waits that long
// and this much more for the cut one to return. Only an attach whose socket
// was not found (and so cannot be cut) runs past that, and the next goes on
// then without finding its own (its cut falls back to the client library's).
inline constexpr std::chrono::milliseconds kAttachQueueMargin{2000};

// A lock wait counts as waited out (the other transaction still holds the
// row) from this long on: the engine's clock counts whole seconds, so its
// time-out may come a few tenths early, and a conflict told sooner came from
// a transaction that committed meanwhile.
inline constexpr std::chrono::milliseconds kLockWaitedOut =
    std::chrono::seconds(kLockTimeoutSeconds) - std::chrono::seconds(2);

// At the end of a connection (the user's, the program's) its open
// transactions are ended and the server told goodbye: on a working server
// that takes milliseconds. One that takes longer meets a network that stopped,
// and the connection is cut instead, so that the program ends at once.
inline constexpr std::chrono::milliseconds kGoodbye{500};

// A wait of the interface thread on the server (any call, an attach
// included) that lasts this long shows the user what the program waits for:
// a working server answers nearly every call far sooner, so the line does not
// flicker over ordinary work, and a server that stopped is shown long before
// the guard's question (kQuestionAfter) and deadline settle it.
inline constexpr std::chrono::milliseconds kWaitShownAfter{500};

// How long the guard's stop waits for its threads after it cut them: every
// wait of theirs on the network ends with the cut, so they end in a moment
// even on a busy machine; they are then joined, never left to run on into a
// client library that the program's end shuts down.
inline constexpr std::chrono::milliseconds kStopWait{1000};

// How soon an attach to a server under way sees the system's request to end
// the program, set in a signal handler that wakes nobody: each attach's watch
// looks this often while the attach runs (an attach takes milliseconds on a
// server that answers), and cuts it.
inline constexpr std::chrono::milliseconds kEndSeenWithin{50};

}  // namespace z8::servertiming
