/*
 * Copies hidapi's linked list of HID devices into HidDeviceInfo values that outlive it.
 */
#include "platform/hiddevices.h"

#include <hidapi/hidapi.h>

namespace {

// A string the device does not give may be null, and a std::wstring must not be built from null.
std::wstring Wide(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

class HidapiEnumerator : public HidEnumerator {
 public:
  std::vector<HidDeviceInfo> Enumerate() override {
    std::vector<HidDeviceInfo> devices;
    // Vendor and product 0 match every device; a null list skips the loop and may still be freed.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d; d = d->next) {
      HidDeviceInfo info;
      info.path = d->path ? d->path : "";
      info.vendorId = d->vendor_id;
      info.productId = d->product_id;
      info.manufacturer = Wide(d->manufacturer_string);
      info.product = Wide(d->product_string);
      info.serialNumber = Wide(d->serial_number);
      devices.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return devices;
  }
};

}  // namespace

std::unique_ptr<HidEnumerator> CreateHidapiEnumerator() { return std::make_unique<HidapiEnumerator>(); }
