#pragma once
// A volume's name: its file system's label, asked of the cheapest source that knows it.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/linux/mounts/MountDiff.h"

struct udev;

namespace platform::linux_impl {

// Decodes the \xNN escapes of udev's ID_FS_LABEL_ENC.
std::string decodeUdevString(const std::string& encoded);

// Where the label of a volume came from (for diagnostics and measurements).
enum class LabelSource { Ioctl, Udev, Blkid, MountPoint };
// How an operator's report names it.
const char* describeLabelSource(LabelSource source);

// The device number of the block-device node `source` (under /dev), if it is one.
std::optional<dev_t> blockDeviceNumber(const std::string& source);

// The name a volume has when no label is known: its mount point's last component.
std::string mountPointName(const std::string& target);

// The label of the volume, cheapest source first: the FS_IOC_GETFSLABEL ioctl on the mount
// point, the udev database, a libblkid probe limited to the file systems a removable stick
// carries, else the mount point's last component. A network volume is never touched: its
// name is its mount point's. `udevContext` may be null.
std::string volumeLabel(const MountEntry& entry, struct udev* udevContext, LabelSource* source = nullptr);

}  // namespace platform::linux_impl
