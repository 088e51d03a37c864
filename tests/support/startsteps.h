#pragma once
// A start's steps on the single-instance lock, as the program takes them.

#include "platform/singleinstance.h"

namespace z8test {

// A start: the lock when it is free, else the copy that holds it is asked to
// come to the front (Found() says what it answered). True for a first copy.
inline bool TakeOverOrAsk(SingleInstance& copy) {
  if (copy.TakeOver()) return true;
  copy.AskTheFirstCopy();
  return false;
}

// One round of a start that waits for an ending copy: the lock when it is
// free now, else a copy that listens by now is asked once (Woke()).
inline bool TakeOverOrWake(SingleInstance& copy) {
  if (copy.TakeOver()) return true;
  copy.WakeTheFirst();
  return false;
}

}  // namespace z8test
