#pragma once
// What the main window needs to make electrocardiograph objects: a factory for
// the two kinds it detects (the USB HID device and the device on an FTDI chip).
// The device classes themselves, with their reader threads and protocols,
// belong to the recording subsystem; the program makes them through
// `CreateDeviceFactory`. `DetectedCardiograph`, which opens nothing, stands in
// where no device may be touched.

#include <memory>
#include <string>

#include "platform/hiddevices.h"
#include "recording/cardiograph.h"

class QObject;

class CardiographFactory {
 public:
  virtual ~CardiographFactory() = default;
  // The object of a USB HID electrocardiograph (TTessa1) on a detected device;
  // `receiver` is the window its samples are meant for. Raises nothing.
  virtual std::unique_ptr<TCardiograph> CreateHid(const HidDeviceInfo& device, QObject* receiver) = 0;
  // The object of an FTDI electrocardiograph (TTessa2) for a serial number.
  virtual std::unique_ptr<TCardiograph> CreateFtdi(const std::string& serialNumber, QObject* receiver) = 0;
};

// A detected device that nothing has opened: it can be listed and chosen.
class DetectedCardiograph : public TCardiograph {
 public:
  DetectedCardiograph(std::string name, std::string serialNumber)
      : name_(std::move(name)), serialNumber_(std::move(serialNumber)) {}
  bool Open() override { return false; }
  bool Start(int) override { return false; }
  bool Stop() override { return true; }
  void Close() override {}
  void Suspend() override {}
  void Resume() override {}
  std::string GetName() const override { return name_; }
  void SetReceiver(QObject*) override {}
  long double GetChannelGain(int) const override { return 1.0L; }
  std::string GetSerialNumber() const override { return serialNumber_; }
  long double GetResolution() const override { return 0.15045832L; }

 private:
  std::string name_;
  std::string serialNumber_;
};

// Makes the devices themselves: TTessa1 over hidapi, TTessa2 over libftdi1.
std::unique_ptr<CardiographFactory> CreateDeviceFactory();

// Makes `DetectedCardiograph` objects.
std::unique_ptr<CardiographFactory> CreateDetectedCardiographFactory();
