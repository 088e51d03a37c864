#pragma once
// Devices on FTDI USB serial chips as the driver lists them: chip type, serial
// number and description. Listing reads the cached USB descriptors and the
// kernel's copy of the device strings; it never opens, resets or claims a device,
// so a device that another program uses is left alone.

#include <memory>
#include <string>
#include <vector>

// Chip types as the D2XX driver numbers them (FT_DEVICE_*).
enum FtdiChipType : int {
  FtdiChipBM = 0,
  FtdiChipAM = 1,
  FtdiChip100AX = 2,
  FtdiChipUnknown = 3,
  FtdiChip2232C = 4,
  FtdiChip232R = 5,
  FtdiChip2232H = 6,
  FtdiChip4232H = 7,
  FtdiChip232H = 8,
  FtdiChipX = 9,
};

struct FtdiDeviceInfo {
  int type = FtdiChipUnknown;
  std::string serialNumber;
  std::string description;
};

class FtdiEnumerator {
 public:
  virtual ~FtdiEnumerator() = default;
  // Takes a fresh list of the attached devices and gives its length; false when
  // the driver cannot list them.
  virtual bool Count(int& count) = 0;
  // The information of device `index` of the list taken by the last Count; false
  // when it cannot be read.
  virtual bool Info(int index, FtdiDeviceInfo& info) = 0;
};

// Lists devices through libftdi1.
std::unique_ptr<FtdiEnumerator> CreateLibftdiEnumerator();

// D2XX chip type of a device from its USB release number (bcdDevice) and
// whether it has a serial-number string.
int FtdiChipTypeFromRelease(unsigned release, bool hasSerialNumber);
