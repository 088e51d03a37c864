#pragma once
// The calls the FTDI electrocardiograph makes on its USB serial chip, by role, as
// the chip's driver offers them: open by serial number, close, reset, line
// settings, flow control, special characters, event notification, time-outs,
// purge, latency timer, DTR, modem status, read and write. Every call but Read
// and Write gives true on success; Read and Write give the number of bytes
// moved, so a short count is how a time-out shows.
//
// Read is called by the reader thread while the user-interface thread may Write
// and switch DTR; Close is called only with the reader paused.

#include <memory>
#include <string>

enum class FtdiFlowControl { None = 0, RtsCts = 1, DtrDsr = 2, XonXoff = 3 };

class FtdiTransport {
 public:
  virtual ~FtdiTransport() = default;
  virtual bool OpenBySerial(const std::string& serialNumber) = 0;
  virtual void Close() = 0;
  virtual bool ResetDevice() = 0;
  virtual bool SetBaudRate(int baud) = 0;
  // `wordLength` 7 or 8 bits, `stopBits` 1 or 2, `parity` 0 none, 1 odd, 2 even, 3 mark, 4 space.
  virtual bool SetDataCharacteristics(int wordLength, int stopBits, int parity) = 0;
  virtual bool SetFlowControl(FtdiFlowControl kind, unsigned char xon, unsigned char xoff) = 0;
  virtual bool SetChars(unsigned char eventChar, bool eventEnabled, unsigned char errorChar, bool errorEnabled) = 0;
  virtual bool SetEventNotification(unsigned mask) = 0;
  virtual bool SetTimeouts(int readMs, int writeMs) = 0;
  // Empties the chip's receive and transmit buffers.
  virtual bool Purge() = 0;
  virtual bool SetLatencyTimer(int ms) = 0;
  virtual bool SetDtr() = 0;
  virtual bool ClrDtr() = 0;
  // The modem status byte: 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD.
  virtual bool GetModemStatus(unsigned& status) = 0;
  // Up to `count` bytes, waiting at most the read time-out for them.
  virtual int Read(unsigned char* buffer, int count) = 0;
  // Writes `count` bytes, waiting at most the write time-out.
  virtual int Write(const unsigned char* data, int count) = 0;
  // The pauses the protocol makes between its steps; a test transport records
  // them instead of waiting.
  virtual void Delay(int ms) = 0;
};

// The chip through libftdi1.
std::unique_ptr<FtdiTransport> CreateLibftdiTransport();
