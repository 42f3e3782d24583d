#pragma once
// The difference between two readings of the mount table, as mount and unmount events.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::linux_impl {

// One volume of the mount table (pseudo file systems are never entered).
struct MountEntry {
  int id = 0;          // the kernel's mount ID
  dev_t devno = 0;     // the mounted file system's device number
  std::string source;  // e.g. /dev/sdb1, server:/share
  std::string target;  // the mount point
  std::string fstype;
  std::string root;    // the folder of the file system that is mounted there
};

struct MountChange {
  enum Kind { Mounted, Unmounted };
  Kind kind;
  MountEntry entry;
};

// The unmounts (in the order of `before`), then the mounts (in the order of `after`).
// Entries pair by mount ID; an ID that the kernel handed out again for another mount
// (other device, source, mount point or root) counts as an unmount and a mount, so a
// dongle pulled and plugged back in between two readings is never missed.
std::vector<MountChange> diffMountTables(const std::vector<MountEntry>& before,
                                         const std::vector<MountEntry>& after);

// Whether a mount is a volume: a block device's file system (loop devices included) or a
// network file system, never a pseudo file system.
bool isVolumeMount(const std::string& source, bool isPseudo, bool isNetwork, bool sourceIsBlockDevice);

}  // namespace platform::linux_impl
