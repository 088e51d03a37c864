#pragma once
// A call handed to another thread's event loop.

#include <functional>

class QObject;

// Runs `call` on the thread of `to`, queued. Qt hands a queued call over
// under its own locks, which a thread sanitizer cannot see (the system's Qt
// is built without one); a lock taken on both sides here makes the hand-over
// of the call's data visible to it as well. It is never held while a call runs.
void QueueCall(QObject* to, std::function<void()> call);
