#pragma once
// The reader of the USB HID electrocardiograph: keeps every input report, as
// raw bytes, in a ring of 5000. It sends no notification; the receiver polls
// the device's ReadNext. Commands to the device go out through it as well.

#include <array>
#include <cstdint>

#include "recording/hidtransport.h"
#include "recording/readerring.h"
#include "recording/readerthread.h"

class QObject;

// One input report, report identifier first; bytes past the device's input
// report length are 0.
using Tessa1Report = std::array<std::uint8_t, 57>;

class TReadThread1 : public TReaderThread {
 public:
  static constexpr std::size_t kRingReports = 5000;
  static constexpr int kCommandTimeoutMs = 2000;
  // A read waits this long before the thread looks whether it is to pause; a
  // report arrives whole, so a new read after a time-out loses nothing.
  static constexpr int kReadSliceMs = 100;
  using Ring = ReaderRing<Tessa1Report, kRingReports>;

  // Created paused, reading from `device`, which outlives it.
  TReadThread1(HidTransport* device, QObject* receiver);
  ~TReadThread1() override;

  Ring& ring() { return ring_; }
  // Output report 0 with `command` in byte 1. Written: the ring is emptied and
  // true. Not written within 2000 ms: the reader is paused and false.
  bool SendCommand(std::uint8_t command);

 protected:
  void Pass() override;

 private:
  Ring ring_;
  HidTransport* device_;
};
