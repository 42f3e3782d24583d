#pragma once
// Facts read from sysfs. Its root is /sys unless the environment variable
// DONGLE_MONITOR_SYSFS_ROOT names another folder (for tests and demos, which lay out a
// fake tree there: a Wi-Fi interface, a removable disk).

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

std::string sysfsRoot();

// Whether any network interface under <root>/class/net is a Wi-Fi interface.
bool hasWifiInterface(const std::string& root);

// Whether the block device `dev` is removable as desktops define it: its whole disk has
// removable=1, or sits on a USB or FireWire bus. None when sysfs does not know the device.
std::optional<bool> isRemovableBlockDevice(const std::string& root, dev_t dev);

class LinuxWifiInfo : public WifiInfo {
 public:
  bool hasInterface() override { return hasWifiInterface(sysfsRoot()); }
};

}  // namespace platform::linux_impl
