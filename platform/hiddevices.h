#pragma once
// USB HID devices as the system lists them. Listing reads what the kernel
// already knows about each device; it never opens or claims one.

#include <memory>
#include <string>
#include <vector>

struct HidDeviceInfo {
  std::string path;  // the device node, by which the device is opened later
  unsigned short vendorId = 0;
  unsigned short productId = 0;
  std::wstring manufacturer;  // vendor string of the device
  std::wstring product;
  std::wstring serialNumber;
};

class HidEnumerator {
 public:
  virtual ~HidEnumerator() = default;
  // Every HID device attached now; empty when none or when the list cannot be read.
  virtual std::vector<HidDeviceInfo> Enumerate() = 0;
};

// Lists devices through hidapi (hidraw backend).
std::unique_ptr<HidEnumerator> CreateHidapiEnumerator();
