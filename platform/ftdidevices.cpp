/*
 * Lists the attached FTDI devices through libftdi. Count takes the list: it derives each chip type
 * from the USB descriptor, reads the product and serial texts from sysfs and keeps the result in
 * devices_. Info answers from that copy alone, so Count must run first, and an index holds only
 * until the next Count.
 */
#include "platform/ftdidevices.h"

#include <ftdi.h>
#include <libusb.h>

#include <fstream>

// Only release 0x0200 needs the serial-number flag: with a serial string it is an AM, without one
// a BM.
int FtdiChipTypeFromRelease(unsigned release, bool hasSerialNumber) {
  switch (release) {
    case 0x0200: return hasSerialNumber ? FtdiChipAM : FtdiChipBM;  // early BM chips report 2.00
    case 0x0400: return FtdiChipBM;
    case 0x0500: return FtdiChip2232C;
    case 0x0600: return FtdiChip232R;
    case 0x0700: return FtdiChip2232H;
    case 0x0800: return FtdiChip4232H;
    case 0x0900: return FtdiChip232H;
    case 0x1000: return FtdiChipX;
    default: return FtdiChipUnknown;
  }
}

namespace {

// The kernel keeps each USB device's strings under its sysfs node, named by bus
// number and port chain ("1-4.2"); reading them there needs no device access.
std::string SysfsName(libusb_device* dev) {
  std::uint8_t ports[8];
  int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
  // A root hub has no port chain (0) and an error is negative; the empty name then makes Count
  // skip the sysfs reads.
  if (depth <= 0) return {};
  std::string name = std::to_string(libusb_get_bus_number(dev)) + "-";
  for (int i = 0; i < depth; ++i) {
    if (i) name += ".";
    name += std::to_string(ports[i]);
  }
  return name;
}

std::string ReadAttribute(const std::string& device, const char* attribute) {
  std::ifstream in("/sys/bus/usb/devices/" + device + "/" + attribute);
  std::string value;
  // A missing attribute file leaves value empty; getline drops the newline that ends the text.
  std::getline(in, value);
  return value;
}

class LibftdiEnumerator : public FtdiEnumerator {
 public:
  LibftdiEnumerator() : ctx_(ftdi_new()) {}
  ~LibftdiEnumerator() override {
    if (ctx_) ftdi_free(ctx_);
  }

  bool Count(int& count) override {
    // Cleared before anything can fail, so after a failed Count, Info refuses every index instead
    // of serving old devices.
    devices_.clear();
    if (!ctx_) return false;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0: every chip of the driver's own product list.
    int found = ftdi_usb_find_all(ctx_, &list, 0, 0);
    if (found < 0) return false;
    for (ftdi_device_list* item = list; item; item = item->next) {
      FtdiDeviceInfo info;
      libusb_device_descriptor desc{};
      // A device whose descriptor cannot be read stays in the list as FtdiChipUnknown.
      if (libusb_get_device_descriptor(item->dev, &desc) == 0)
        info.type = FtdiChipTypeFromRelease(desc.bcdDevice, desc.iSerialNumber != 0);
      std::string node = SysfsName(item->dev);
      if (!node.empty()) {
        info.description = ReadAttribute(node, "product");
        info.serialNumber = ReadAttribute(node, "serial");
      }
      devices_.push_back(std::move(info));
    }
    // The list holds the references to its libusb devices, so it is freed only after the loop has
    // read them.
    ftdi_list_free(&list);
    count = static_cast<int>(devices_.size());
    return true;
  }

  bool Info(int index, FtdiDeviceInfo& info) override {
    if (index < 0 || index >= static_cast<int>(devices_.size())) return false;
    info = devices_[static_cast<std::size_t>(index)];
    return true;
  }

 private:
  ftdi_context* ctx_;
  std::vector<FtdiDeviceInfo> devices_;
};

}  // namespace

std::unique_ptr<FtdiEnumerator> CreateLibftdiEnumerator() { return std::make_unique<LibftdiEnumerator>(); }
