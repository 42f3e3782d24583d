#pragma once
// Wi-Fi (CoreWLAN on macOS): whether sysfs shows a wireless network interface.

#include <string>

#include "platform/Platform.h"
#include "platform/linux/devices/Sysfs.h"

namespace platform::linux_impl {

// Whether any network interface under <root>/class/net is a Wi-Fi interface: it has
// phy80211 or wireless, or its uevent says DEVTYPE=wlan.
bool hasWifiInterface(const std::string& root);

class LinuxWifiInfo : public WifiInfo {
 public:
  bool hasInterface() override { return hasWifiInterface(sysfsRoot()); }
};

}  // namespace platform::linux_impl
