/*
 * Hands out recording devices through the CardiographFactory interface, so callers need no
 * concrete device type: the HID transport is made from the device info, while the libftdi
 * transport gets no serial number, which goes to TTessa2 instead.
 */
#include <QString>

#include "app/cardiograph.h"
#include "recording/ftditransport.h"
#include "recording/hidtransport.h"
#include "recording/tessa1.h"
#include "recording/tessa2.h"

namespace {

class DeviceFactory : public CardiographFactory {
 public:
  std::unique_ptr<TCardiograph> CreateHid(const HidDeviceInfo& device, QObject* receiver) override {
    return std::make_unique<TTessa1>(CreateHidapiTransport(device), receiver);
  }
  std::unique_ptr<TCardiograph> CreateFtdi(const std::string& serialNumber, QObject* receiver) override {
    return std::make_unique<TTessa2>(serialNumber, receiver, CreateLibftdiTransport());
  }
};

}  // namespace

std::unique_ptr<CardiographFactory> CreateDeviceFactory() { return std::make_unique<DeviceFactory>(); }
