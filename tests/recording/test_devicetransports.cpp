// The real transports where no electrocardiograph is attached: a device that
// is not there fails Open or its commands by result, and nothing hangs.

#include <gtest/gtest.h>

#include "app/cardiograph.h"
#include "platform/hiddevices.h"
#include "recording/tessa1.h"
#include "recording/tessa2.h"
#include "tests/recording/devicetestsupport.h"

namespace {

TEST(LibftdiTransport, DeviceThatIsNotAttachedFailsOpenAndCommands) {
  z8test::App();
  TTessa2 device("Z8-NO-SUCH-SERIAL", nullptr, CreateLibftdiTransport());
  EXPECT_FALSE(device.Open());
  EXPECT_FALSE(device.Opened());
  EXPECT_FALSE(device.Stop()) << "a command on a closed port is not written";
  device.Close();
}

TEST(HidapiTransport, MissingNodeHasNoReportsAndFailsCommands) {
  z8test::App();
  HidDeviceInfo info;
  info.path = "/dev/z8-no-such-hidraw";
  info.serialNumber = L"TS1-ABSENT";
  auto transport = CreateHidapiTransport(info);
  EXPECT_EQ(transport->InputReportByteLength(), 0);
  std::uint8_t buffer[57];
  EXPECT_EQ(transport->ReadReport(buffer, sizeof buffer, 1), kHidReadFailed);
  TTessa1 device(std::move(transport), nullptr);
  EXPECT_EQ(device.GetSerialNumber(), "TS1-ABSENT");
  EXPECT_FALSE(device.Start(1000));
  EXPECT_TRUE(device.Stop());
}

// The program's device lists hand out the devices themselves.
TEST(DeviceFactory, MakesTheRealDevices) {
  z8test::App();
  auto factory = CreateDeviceFactory();
  HidDeviceInfo info;
  info.path = "/dev/z8-no-such-hidraw";
  info.serialNumber = L"TS1-7";
  auto hid = factory->CreateHid(info, nullptr);
  ASSERT_NE(dynamic_cast<TTessa1*>(hid.get()), nullptr);
  EXPECT_EQ(hid->GetSerialNumber(), "TS1-7");
  auto ftdi = factory->CreateFtdi("TS2-9", nullptr);
  ASSERT_NE(dynamic_cast<TTessa2*>(ftdi.get()), nullptr);
  EXPECT_EQ(ftdi->GetName(), "Tessa2");
  EXPECT_EQ(ftdi->GetSerialNumber(), "TS2-9");
}

}  // namespace
