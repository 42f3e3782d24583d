#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor/UsbProbe.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/devices/SysfsUsb.h"
#include "tests/support/SysfsFixture.h"

namespace {

// The monitor's probe logs through the platform's system log and asks the registry it
// was given.
TEST(AppDelegateUsb, ProbesThroughTheGivenRegistry) {
  SysfsFixture sys;
  const std::string device = "pci0000:00/0000:00:14.0/usb1/1-2";
  sys.AddUsbDevice(device, "1", "2", "0781", "5581", "Tavelo Dongle");
  sys.AddBlock(device + "/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 8, 16);
  sys.AddBlock(device + "/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1", 8, 17);
  FakeMounts mounts;
  mounts.paths["/media/dongle"] = {0, {8, 17}};
  platform::linux_impl::SysfsUsb usb(sys.root(), mounts);

  platform::fake::FakePlatform fake;
  VolumeUsbProbe probe(fake.platform.log);
  std::unique_ptr<DXUSBInformation> info;

  // No registry yet: no device list can be asked for.
  EXPECT_FALSE(probe.getUSBInfoWithMountedVolume("/media/dongle", &info));
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(fake.log.lines, std::vector<std::string>{
                                "BusProber: error in -refresh at IOServiceMatching() - dictionary was NULL"});
  EXPECT_EQ(fake.log.severities, std::vector<platform::LogSeverity>{platform::LogSeverity::kWarning});
  EXPECT_EQ(probe.GetUSBInfo(platform::UsbDevice{sys.DevicePath(device)}), nullptr);

  fake.log.lines.clear();
  probe.setUsbDevices(&usb);
  ASSERT_TRUE(probe.getUSBInfoWithMountedVolume("/media/dongle", &info));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->locationID, 0x01200000u);
  EXPECT_EQ(info->VendorID, 0x0781);
  EXPECT_EQ(info->ProductID, 0x5581);
  const std::vector<std::string> identity = {"Device name:Tavelo Dongle",
                                             "Location ID: 0x1200000\n\n",
                                             "Vendor ID: 0x781\n\n", "Product ID: 0x5581\n\n"};
  EXPECT_EQ(fake.log.lines, identity);

  fake.log.lines.clear();
  const auto direct = probe.GetUSBInfo(platform::UsbDevice{sys.DevicePath(device)});
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->deviceName, "Tavelo Dongle");
  EXPECT_EQ(fake.log.lines, identity);
}

}  // namespace
