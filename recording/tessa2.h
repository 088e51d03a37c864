#pragma once
// The electrocardiograph on an FTDI USB serial chip. It is opened by its serial
// number at 921600 baud, 8 data bits, no parity, one stop bit, without flow
// control; commands go out as frames 0x55, command, length, data, checksum, 0xAA.
// The device sends data frames of eight channel increments, which the reader
// thread sums into records; the receiving window is told of new records with
// the sample notification and takes them with ReadNext.
//
// Byte stream from the device; outside a frame other bytes are ignored:
//   long data frame  0x5A, 25 payload bytes, 0xA5
//   short data frame 0x5C, 18 payload bytes, 0xC5
//   response         0x55, command, length L, L bytes, checksum, 0xAA
// Payload: channel k as an unsigned 16-bit magnitude in bytes 2k (high) and
// 2k + 1; byte 16 the reset mask, byte 17 the sign mask (bit k for channel k).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording/cardiograph.h"
#include "recording/ftditransport.h"
#include "recording/readthread2.h"

struct Tessa2PortSettings {
  int rateIndex = 13;  // 921600 baud
  int dataBitsCode = 1;  // data bits = code + 7
  int stopBitsCode = 0;  // 0 one stop bit, 1 two
  int parity = 0;
  FtdiFlowControl flowControl = FtdiFlowControl::None;
  unsigned char xonChar = 17;
  unsigned char xoffChar = 19;
  unsigned char eventChar = 0;
  bool eventCharEnabled = false;
  unsigned char errorChar = 0;
  bool errorCharEnabled = false;
  bool ctsState = false;
  bool dsrState = false;
  int readTimeoutMs = 300;
  int writeTimeoutMs = 300;
  unsigned eventMask = 0;
};

// Baud rate of a rate index; 115200 for an index without its own rate.
int Tessa2BaudRate(int rateIndex);

// What one ReadFrame ended with.
enum class Tessa2Frame { Record, Response, Failure, Interrupted };

class TTessa2 : public TCardiograph {
 public:
  static constexpr long double kResolution = 0.15045832L;  // µV per count

  // A device to be opened by `serialNumber` through `transport`; its reader
  // starts paused. Raises nothing.
  TTessa2(std::string serialNumber, QObject* receiver, std::unique_ptr<FtdiTransport> transport);
  ~TTessa2() override;

  bool Open() override;
  bool Start(int samplingRate) override;
  bool Stop() override;
  void Close() override;
  void Suspend() override;
  void Resume() override;
  std::string GetName() const override { return "Tessa2"; }
  void SetReceiver(QObject* receiver) override;
  long double GetChannelGain(int) const override { return 1.0L; }
  std::string GetSerialNumber() const override { return serialNumber_; }
  long double GetResolution() const override { return kResolution; }

  // The oldest unread record; Empty leaves `record` untouched, Overrun says that
  // records were lost before the next one (LostRecords says how many).
  RingRead ReadNext(Tessa2Record& record);
  std::uint32_t LostRecords() const;

  bool Opened() const { return opened_; }
  const Tessa2PortSettings& PortSettings() const { return settings_; }
  const TReadThread2& reader() const { return *reader_; }

  // Reader thread: parses bytes until a data frame is decoded into `record`, a
  // response frame is passed over or a byte read fails; `interrupted` is asked
  // between bytes so that a pause need not wait for the next frame.
  Tessa2Frame ReadFrame(Tessa2Record& record, const std::function<bool()>& interrupted);

  // The running channel sums belong to the program, not to a device: they keep
  // their values across Stop, Close and device objects until a reset bit.
  static std::int32_t RunningSum(int channel);

 private:
  bool OpenPort();
  bool OpenBySerial();
  bool ConfigurePort();
  void PulseDtr();
  bool SendCommand(unsigned char command, const std::vector<unsigned char>& data);
  bool ReadByte(unsigned char& byte);
  void DecodeData(Tessa2Record& record);

  std::array<unsigned char, 26> frame_{};  // payload of the data frame being received
  std::unique_ptr<FtdiTransport> transport_;
  Tessa2PortSettings settings_;
  std::string serialNumber_;
  QObject* receiver_;
  bool opened_ = false;
  std::unique_ptr<TReadThread2> reader_;  // last: ends before the members it reads
};
