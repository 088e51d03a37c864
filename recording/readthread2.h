#pragma once
// The reader of the FTDI electrocardiograph: parses the device's byte stream into
// records, keeps them in a ring of 10000 and tells the receiving window how many
// are unread, waiting until the window has handled each count. A read that gets
// no byte for 300 ms tells the window -1: the link is lost.

#include <array>
#include <atomic>
#include <cstdint>

#include "recording/readerring.h"
#include "recording/readerthread.h"

class QObject;
class TTessa2;

// Nine values of one data frame: slot 0 channel 0, slots 1 … 7 channels 7 … 1
// (running sums in converter counts), slot 8 the frame's reset mask.
using Tessa2Record = std::array<std::int32_t, 9>;

class TReadThread2 : public TReaderThread {
 public:
  static constexpr std::size_t kRingRecords = 10000;
  using Ring = ReaderRing<Tessa2Record, kRingRecords>;

  // Created paused, reading through `device`, which outlives it.
  TReadThread2(TTessa2* device, QObject* receiver);
  ~TReadThread2() override;

  Ring& ring() { return ring_; }

 protected:
  void Pass() override;

 private:
  void NotifyReceiver();

  std::atomic<int> unreadCount_{0};  // the last count sent or to be sent (-1: link lost)
  Ring ring_;
  TTessa2* device_;
};
