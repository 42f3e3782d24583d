#pragma once
// The difference between two readings of the mount table, as mount and unmount events, and
// the rule that says which mounts are volumes.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_impl {

// One volume of the mount table (pseudo file systems are never entered).
struct MountEntry {
  uint64_t id = 0;     // the kernel's mount ID: the unique 64-bit one where the kernel has it
  dev_t devno = 0;     // the mounted file system's device number
  std::string source;  // e.g. /dev/sdb1, server:/share
  std::string target;  // the mount point
  std::string fstype;  // with its subtype: fuse.sshfs
  std::string root;    // the folder of the file system that is mounted there
  bool network = false;
};

struct MountChange {
  enum Kind { Mounted, Unmounted };
  Kind kind;
  MountEntry entry;
};

// The unmounts (in the order of `before`), then the mounts (in the order of `after`).
// Entries pair by mount ID; an ID that the kernel handed out again for another mount
// (other device, source, mount point or root) counts as an unmount and a mount. The same
// stick mounted again at the same place under the same reused ID reads exactly as before:
// only unique mount IDs tell those apart.
std::vector<MountChange> diffMountTables(const std::vector<MountEntry>& before,
                                         const std::vector<MountEntry>& after);

// The unique mount IDs that appeared and those that went away between two listings.
struct MountIdChanges {
  std::vector<uint64_t> added;  // ascending
  std::vector<uint64_t> gone;   // ascending
};
// Both listings ascending.
MountIdChanges diffMountIds(const std::vector<uint64_t>& before, const std::vector<uint64_t>& after);

enum class VolumeKind { None, Local, Network };

// The value of the `user_id=` option (the first one) in a file system's option list, the
// owner of a FUSE mount as the kernel records it.
std::optional<uid_t> fuseOwner(const std::string& fsOptions);

// Whether a mount is a volume of this monitor, running as `self`:
// - never a pseudo file system;
// - a FUSE mount (fuse, fuse.*, fuseblk) only when the kernel says it belongs to root or to
//   `self`: anyone may mount FUSE file systems, with any source name and subtype;
// - a network file system (its type says so);
// - otherwise only when the source is an existing block-device node, which
//   `sourceIsBlockDevice` tells (asked only then).
// `fstype` includes the subtype (fuse.sshfs).
VolumeKind volumeKind(const std::string& fstype, const std::string& fsOptions, uid_t self,
                      const std::function<bool()>& sourceIsBlockDevice);

// The rule above for a mount whose root (the folder of its file system that is mounted
// there) is `root`: a local mount of a folder below its file system's root (a bind mount of
// a stick's sub-folder) is a view into a volume, never a volume of its own. Network shares
// keep their kind: a share may well be mounted from a folder of the server's export.
VolumeKind volumeKind(VolumeKind kind, const std::string& root);

}  // namespace platform::linux_impl
