#pragma once
// Facts read from sysfs. Its root is /sys unless the environment variable
// DONGLE_MONITOR_SYSFS_ROOT names another folder (for tests and demos, which lay out a
// fake tree there: a Wi-Fi interface, a removable disk). The Wi-Fi question is
// WifiInterfaces.h.

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::linux_impl {

std::string sysfsRoot();

// Whether the block device `dev` is removable as desktops define it: its whole disk has
// removable=1, or sits on a USB or FireWire bus. None when sysfs does not know the device.
std::optional<bool> isRemovableBlockDevice(const std::string& root, dev_t dev);

}  // namespace platform::linux_impl
