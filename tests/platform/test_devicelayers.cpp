// The device layers beneath electrocardiograph detection: the chip type of an
// FTDI device, the kind of a device event, and enumeration of the real system.

#include <gtest/gtest.h>

#include "platform/ftdidevices.h"
#include "platform/hiddevices.h"
#include "platform/udevmonitor.h"

// Release 0x0200 appears twice because the number alone does not settle it: with a serial number
// the chip is an AM, without one a BM. A release not known, such as 0x1234, gives FtdiChipUnknown.
TEST(FtdiDevices, ChipTypeFromTheReleaseNumber) {
  struct Case {
    unsigned release;
    bool serial;
    int type;
  };
  const Case cases[] = {
      {0x0400, true, FtdiChipBM},  {0x0200, false, FtdiChipBM},     {0x0200, true, FtdiChipAM},
      {0x0500, true, FtdiChip2232C}, {0x0600, true, FtdiChip232R},  {0x0700, true, FtdiChip2232H},
      {0x0800, true, FtdiChip4232H}, {0x0900, true, FtdiChip232H},  {0x1000, true, FtdiChipX},
      {0x1234, true, FtdiChipUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(FtdiChipTypeFromRelease(c.release, c.serial), c.type) << std::hex << c.release;
}

TEST(UdevMonitor, ClassifiesDeviceEvents) {
  using Props = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    const char* subsystem;
    const char* devtype;
    Props properties;
    DeviceClass expected;
  };
  // The vendor is written "403" in PRODUCT but "0403" in ID_VENDOR_ID, and either must be
  // recognised. The interface row carries the same PRODUCT as the device yet is Other, so devtype
  // decides as well. A tty counts as a port here only with ID_BUS set to usb.
  const Case cases[] = {
      {"HID node", "hidraw", "", {}, DeviceClass::Hid},
      {"FTDI USB device", "usb", "usb_device", {{"PRODUCT", "403/6001/600"}}, DeviceClass::Port},
      {"FTDI by vendor id", "usb", "usb_device", {{"ID_VENDOR_ID", "0403"}}, DeviceClass::Port},
      {"FTDI interface, not the device", "usb", "usb_interface", {{"PRODUCT", "403/6001/600"}}, DeviceClass::Other},
      {"other USB device", "usb", "usb_device", {{"PRODUCT", "46d/c52b/1211"}}, DeviceClass::Other},
      {"USB serial port", "tty", "", {{"ID_BUS", "usb"}}, DeviceClass::Port},
      {"virtual console", "tty", "", {}, DeviceClass::Other},
      {"disk", "block", "disk", {}, DeviceClass::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ClassifyDeviceEvent(c.subsystem, c.devtype, c.properties), c.expected);
  }
}

TEST(DeviceEnumeration, ListsWithoutFailingWhereNoDeviceIsAttached) {
  // The build machine has no electrocardiograph: the lists are read (or found
  // unreadable) without any device being opened.
  auto hid = CreateHidapiEnumerator();
  for (const HidDeviceInfo& d : hid->Enumerate()) EXPECT_FALSE(d.path.empty());
  auto ftdi = CreateLibftdiEnumerator();
  // Starts at -1 so that a Count that reports success without writing a number fails the check
  // below.
  int count = -1;
  // When the list cannot be read the remaining checks are skipped, and the test still passes.
  if (ftdi->Count(count)) {
    EXPECT_GE(count, 0);
    for (int i = 0; i < count; ++i) {
      FtdiDeviceInfo info;
      EXPECT_TRUE(ftdi->Info(i, info));
    }
    FtdiDeviceInfo info;
    // The index equal to the count is one past the end and must be refused. With no device
    // attached the loop does nothing and this asks for index 0.
    EXPECT_FALSE(ftdi->Info(count, info));
  }
}
