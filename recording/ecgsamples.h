#pragma once
// The sample notification a recording screen receives: the number of new
// samples of every lead, sent synchronously on the user-interface thread by the
// screen's own playback timer or, through a blocking queued call, by a device's
// reader thread. The samples themselves are read from the entry's signals; a
// negative count means the link to the electrocardiograph is lost.

#include <QEvent>

class WMEcgSamplesEvent : public QEvent {
 public:
  static constexpr int kMessage = 1027;  // WM_ECGSAMPLES
  static QEvent::Type EventType() { return static_cast<QEvent::Type>(QEvent::User + kMessage); }

  explicit WMEcgSamplesEvent(int count) : QEvent(EventType()), count(count) {}

  int count;
};
