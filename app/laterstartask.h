#pragma once
// A later start and the first copy: the first copy's answer to a later
// start's request, and the later start's questions, asked on a thread of
// their own while the interface turns, with what it says of the answer.

#include <QObject>
#include <chrono>
#include <functional>

#include "platform/singleinstance.h"

class QSplashScreen;

// A later start's request, on the interface thread: met at once where the
// thread turns freely; in a wait on the server, which keeps every window
// still, once that wait is over (the later start is told meanwhile what this
// copy is doing).
bool BringForwardForALaterStart(QObject* context);

// A first copy that a later start could not reach (something holds its
// channel's name, or it runs without its channel), or that took its request
// and said nothing: a fault to mend, not a start done.
bool FirstCopyOutOfReach(SingleInstance::FirstCopy found);

// A later start whose first copy could not bring a window forward now says
// what that copy is doing, so that the start never ends in silence; one
// that cannot reach the copy at all says what holds its channel's name, or
// that the copy runs without its channel, and to go to its window; one whose
// copy took the request and said nothing says that it does not answer.
void SayWhatTheFirstCopyDoes(const SingleInstance& instance);

// Runs `ask` (a question to the first copy: seconds at most, moments once the
// system asks this start to end) on a thread of its own while this thread
// turns: the system's request to end is heard, and `splash`, shown once the
// question takes longer than a moment, paints. Its end was asked for by the
// time this returns where the system asked for it meanwhile.
void AskWhileTheInterfaceTurns(const std::function<void()>& ask, QSplashScreen* splash = nullptr);

// A start while the previous run is still ending (it holds the lock and no
// longer answers) waits for that end under the splash, then starts as the
// first copy, or asks a copy that another start made first. False when this
// start does not go on: it asked that copy (Woke()), the run did not end
// within `limit` (which is then said), or the system ended this start
// meanwhile. The questions run off this thread: the splash paints, and a
// request to end is heard at once.
bool WaitForThePreviousRun(SingleInstance& instance, std::chrono::milliseconds limit);
