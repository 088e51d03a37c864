#pragma once
// Arrival and removal of devices, from the kernel's device manager (libudev),
// delivered on the thread that owns the monitor (the user-interface thread)
// through its event loop.

#include <QObject>
#include <QString>
#include <map>
#include <string>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// What kind of device an event concerns, as far as electrocardiographs care.
enum class DeviceClass {
  Hid,    // a HID device node
  Port,   // a device on an FTDI USB serial chip, or a serial port
  Other,
};

enum class DeviceChange { Arrived, Removed };

// Kind of the device an event names, from its subsystem, device type and
// properties. Pure: it reads nothing from the system.
DeviceClass ClassifyDeviceEvent(const std::string& subsystem, const std::string& devtype,
                                const std::map<std::string, std::string>& properties);

class UdevMonitor : public QObject {
  Q_OBJECT
 public:
  explicit UdevMonitor(QObject* parent = nullptr);
  ~UdevMonitor() override;

  // Starts listening; false when the device manager cannot be reached (then no
  // events come, and devices are still found by explicit scans).
  bool Start();

 Q_SIGNALS:
  void deviceChanged(DeviceClass deviceClass, DeviceChange change);

 private:
  void OnReadable();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
};
