#pragma once
// The USB HID electrocardiograph. Commands are output reports with the command
// in byte 1: 0 prepares the device, 2/3/4/5 start acquisition at 125, 250, 500
// and 1000 samples per second, 15 stops it. Input reports are kept raw by the
// reader thread; this system does not interpret them, and the receiver polls
// ReadNext, since the reader sends no notification.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "recording/cardiograph.h"
#include "recording/hidtransport.h"
#include "recording/readthread1.h"

class TTessa1 : public TCardiograph {
 public:
  static constexpr long double kResolution = 0.15045832L;  // µV per count
  static constexpr int kChannels = 9;

  // A device reached through `device`; its reader starts paused. Raises nothing.
  TTessa1(std::unique_ptr<HidTransport> device, QObject* receiver);
  ~TTessa1() override;

  bool Open() override { return true; }
  bool Start(int samplingRate) override;
  bool Stop() override;
  void Close() override {}
  void Suspend() override;
  void Resume() override;
  std::string GetName() const override { return "Tessa1"; }
  void SetReceiver(QObject* receiver) override;
  long double GetChannelGain(int channel) const override;
  std::string GetSerialNumber() const override { return device_->SerialNumber(); }
  long double GetResolution() const override { return kResolution; }

  // The oldest unread report: its InputReportByteLength bytes are copied into
  // `report` (the rest untouched). Empty leaves `report` untouched; Overrun says
  // that reports were lost before the next one (LostReports says how many).
  RingRead ReadNext(Tessa1Report& report);
  std::uint32_t LostReports() const;

  // The command byte that starts acquisition at `samplingRate`.
  static std::uint8_t RateCommand(int samplingRate);

 private:
  std::unique_ptr<HidTransport> device_;
  // False once the object is being destroyed: Start lets window messages run,
  // and one of them may delete the device (it was unplugged meanwhile).
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::array<float, kChannels> gains_;
  QObject* receiver_;
  std::unique_ptr<TReadThread1> reader_;  // last: ends before the device it reads
};
