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

// What a later start found, by name in what a test says. A switch without a
// default: an outcome added to FirstCopy and left out here is a warning.
inline const char* FirstCopyName(SingleInstance::FirstCopy found) {
  switch (found) {
    case SingleInstance::FirstCopy::BroughtForward: return "brought forward";
    case SingleInstance::FirstCopy::Starting: return "starting";
    case SingleInstance::FirstCopy::Busy: return "busy";
    case SingleInstance::FirstCopy::Ending: return "ending";
    case SingleInstance::FirstCopy::Unreachable: return "unreachable";
    case SingleInstance::FirstCopy::NotAnswering: return "not answering";
    case SingleInstance::FirstCopy::WithoutChannel: return "without channel";
  }
  return "out of range";
}

}  // namespace z8test
