/*
 * Builds small fake sysfs trees in temporary folders and checks the answers that the Wi-Fi and
 * removable-drive queries read from them. Most queries take the tree's root as an argument, so
 * they run without the machine's real devices. LinuxWifiInfo takes no root, and its test points an
 * environment variable at the tree instead. Each test owns its tree.
 */
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TempDir.h"
#include "platform/linux/devices/Sysfs.h"
#include "platform/linux/devices/WifiInterfaces.h"

using namespace platform::linux_impl;
namespace fs = std::filesystem;

namespace {

// The target is stored as given, so a relative one counts from the folder that holds the link, not
// from the working folder. It need not exist yet.
void link(const std::string& target, const std::string& at) {
  fs::create_directories(fs::path(at).parent_path());
  fs::create_directory_symlink(target, at);
}

TEST(Sysfs, WifiInterfaceRules) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    bool wifi;
  };
  // The last case keeps a prefix match out: "DEVTYPE=wlan2" begins with "DEVTYPE=wlan" but must
  // not count.
  const Case cases[] = {
      {"no net folder", [](const TempDir&) {}, false},
      {"wired only", [](const TempDir& d) { writeText(d / "class/net/eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n"); }, false},
      {"phy80211", [](const TempDir& d) { fs::create_directories(d / "class/net/wlp2s0/phy80211"); }, true},
      {"uevent DEVTYPE", [](const TempDir& d) { writeText(d / "class/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n"); }, true},
      {"wireless entry", [](const TempDir& d) { fs::create_directories(d / "class/net/ath0/wireless"); }, true},
      {"similar text is not enough", [](const TempDir& d) { writeText(d / "class/net/x/uevent", "DEVTYPE=wlan2\n"); }, false},
  };
  for (const auto& c : cases) {
    TempDir d;
    // Loopback is present in every case, so the first one also shows that lo alone is not Wi-Fi.
    writeText(d / "class/net/lo/uevent", "INTERFACE=lo\n");
    c.make(d);
    EXPECT_EQ(hasWifiInterface(d.path()), c.wifi) << c.name;
  }
}

TEST(Sysfs, WifiRootComesFromEnvironment) {
  TempDir d;
  fs::create_directories(d / "class/net/wlan0/phy80211");
  {
    ScopedEnv env("DONGLE_MONITOR_SYSFS_ROOT", d.path().c_str());
    EXPECT_EQ(sysfsRoot(), d.path());
    EXPECT_TRUE(LinuxWifiInfo().hasInterface());
    fs::remove_all(d / "class/net/wlan0");
    EXPECT_FALSE(LinuxWifiInfo().hasInterface());  // asked afresh
  }
  // Cleared explicitly, so that a value set outside the test cannot hide the default.
  ScopedEnv unset("DONGLE_MONITOR_SYSFS_ROOT", nullptr);
  EXPECT_EQ(sysfsRoot(), "/sys");
}

TEST(Sysfs, RemovableAsDesktopsDefineIt) {
  TempDir d;
  // A USB stick (partition of a disk under a USB device), a card reader disk with the
  // removable flag, an internal SATA disk, and a loop device.
  const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
  // The stick's own flag is 0, so the true expected for 8:17 has to come from the USB device above
  // it.
  writeText(d / (usb + "/removable"), "0\n");
  writeText(d / (usb + "/sdb1/partition"), "1\n");
  link("../../../../bus/usb", d / "devices/pci0000:00/0000:00:14.0/usb2/2-1/subsystem");
  fs::create_directories(d / "bus/usb");
  const std::string reader = "devices/pci0000:00/0000:00:1f.2/mmc_host/mmc0/mmc0:0001/block/mmcblk0";
  writeText(d / (reader + "/removable"), "1\n");
  const std::string sata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
  writeText(d / (sata + "/removable"), "0\n");
  writeText(d / (sata + "/sda1/partition"), "1\n");
  link("../../../bus/pci", d / "devices/pci0000:00/0000:00:17.0/subsystem");
  writeText(d / "devices/virtual/block/loop0/removable", "0\n");
  // The lookup starts from a device number: 8:17 leads to sdb1, whose removable flag lies one
  // folder up, in sdb.
  link("../../" + usb + "/sdb1", d / "dev/block/8:17");
  link("../../" + reader, d / "dev/block/179:0");
  link("../../" + sata + "/sda1", d / "dev/block/8:1");
  link("../../devices/virtual/block/loop0", d / "dev/block/7:0");

  EXPECT_EQ(isRemovableBlockDevice(d.path(), makedev(8, 17)), true);
  EXPECT_EQ(isRemovableBlockDevice(d.path(), makedev(179, 0)), true);
  EXPECT_EQ(isRemovableBlockDevice(d.path(), makedev(8, 1)), false);
  EXPECT_EQ(isRemovableBlockDevice(d.path(), makedev(7, 0)), false);
  // No link exists for 9:9, and an unknown device must stay distinct from a fixed one.
  EXPECT_EQ(isRemovableBlockDevice(d.path(), makedev(9, 9)), std::nullopt);
}

}  // namespace
