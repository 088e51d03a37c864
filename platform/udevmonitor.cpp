/*
 * Turns libudev events for HID nodes, serial ports and USB devices into a device class and an
 * arrival or removal. Start() opens the monitor and gives its descriptor to a socket notifier;
 * each activation runs OnReadable(), which takes one event, classifies it by its properties and
 * emits deviceChanged(). The libudev handles are kept until the destructor.
 */
#include "platform/udevmonitor.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

namespace {
// USB vendor number of FTDI, as the kernel writes it in PRODUCT ("403/6001/600").
constexpr const char* kFtdiProductPrefix = "403/";
constexpr const char* kFtdiVendorId = "0403";
}  // namespace

DeviceClass ClassifyDeviceEvent(const std::string& subsystem, const std::string& devtype,
                                const std::map<std::string, std::string>& properties) {
  auto property = [&](const char* name) {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  };
  if (subsystem == "hidraw") return DeviceClass::Hid;
  if (subsystem == "tty") {
    // Only serial ports of USB devices come and go; virtual consoles do too, but are no ports.
    return property("ID_BUS") == "usb" ? DeviceClass::Port : DeviceClass::Other;
  }
  if (subsystem == "usb" && devtype == "usb_device") {
    // The prefix must stand at position 0, and its slash ends the number: 403/6001/600 matches,
    // 4030/1/100 does not. ID_VENDOR_ID writes the same vendor in four digits; either property is
    // enough.
    if (property("PRODUCT").rfind(kFtdiProductPrefix, 0) == 0 || property("ID_VENDOR_ID") == kFtdiVendorId)
      return DeviceClass::Port;
  }
  return DeviceClass::Other;
}

UdevMonitor::UdevMonitor(QObject* parent) : QObject(parent) {}

UdevMonitor::~UdevMonitor() {
  // The notifier goes first, since it watches a descriptor that the monitor owns. Both handles are
  // null if Start() never ran.
  delete notifier_;
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

bool UdevMonitor::Start() {
  if (notifier_) return true;
  udev_ = udev_new();
  if (!udev_) return false;
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_) return false;
  // The filters are set before receiving is enabled, so that events of other subsystems do not
  // wake the program.
  udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
  udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
  udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
  if (udev_monitor_enable_receiving(monitor_) < 0) return false;
  int fd = udev_monitor_get_fd(monitor_);
  if (fd < 0) return false;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
  connect(notifier_, &QSocketNotifier::activated, this, &UdevMonitor::OnReadable);
  return true;
}

void UdevMonitor::OnReadable() {
  udev_device* dev = udev_monitor_receive_device(monitor_);
  if (!dev) return;
  const char* action = udev_device_get_action(dev);
  DeviceChange change;
  if (action && std::strcmp(action, "add") == 0) {
    change = DeviceChange::Arrived;
  } else if (action && std::strcmp(action, "remove") == 0) {
    change = DeviceChange::Removed;
  } else {
    // Other actions, such as change or bind, are dropped, but the device must still be released.
    udev_device_unref(dev);
    return;
  }
  std::map<std::string, std::string> properties;
  for (udev_list_entry* e = udev_device_get_properties_list_entry(dev); e; e = udev_list_entry_get_next(e)) {
    const char* value = udev_list_entry_get_value(e);
    properties[udev_list_entry_get_name(e)] = value ? value : "";
  }
  const char* subsystem = udev_device_get_subsystem(dev);
  const char* devtype = udev_device_get_devtype(dev);
  DeviceClass cls = ClassifyDeviceEvent(subsystem ? subsystem : "", devtype ? devtype : "", properties);
  // The subsystem and type strings belong to the device, so it is released only once they are
  // classified.
  udev_device_unref(dev);
  Q_EMIT deviceChanged(cls, change);
}
