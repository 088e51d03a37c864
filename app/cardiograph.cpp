/*
 * Supplies a factory whose devices carry only a name and a serial number and open nothing, so the
 * receiver goes unused.
 */
#include "app/cardiograph.h"

#include <QString>

namespace {

class DetectedFactory : public CardiographFactory {
 public:
  std::unique_ptr<TCardiograph> CreateHid(const HidDeviceInfo& device, QObject*) override {
    return std::make_unique<DetectedCardiograph>(QString::fromStdWString(device.product).toStdString(),
                                                 QString::fromStdWString(device.serialNumber).toStdString());
  }
  // An FTDI device comes with a serial number alone, so its name is fixed here.
  std::unique_ptr<TCardiograph> CreateFtdi(const std::string& serialNumber, QObject*) override {
    return std::make_unique<DetectedCardiograph>("K5 Tessa", serialNumber);
  }
};

}  // namespace

std::unique_ptr<CardiographFactory> CreateDetectedCardiographFactory() { return std::make_unique<DetectedFactory>(); }
