/*
 * Turns mount data into decisions: which entries came or went between two readings, and which
 * mounts count as volumes at all. The two diffs serve the two kinds of ID. Full entries are
 * compared where an ID may return for another mount, bare IDs where being listed is enough.
 * Classification runs in two steps, first by type, owner and source, then by the mounted root,
 * which can only turn a Local result into None.
 */
#include "platform/linux/mounts/MountDiff.h"

#include <libmount/libmount.h>

#include <algorithm>
#include <unordered_map>

#include "platform/linux/mounts/MountOptions.h"

namespace platform::linux_impl {
namespace {

bool sameMount(const MountEntry& a, const MountEntry& b) {
  return a.devno == b.devno && a.source == b.source && a.target == b.target && a.root == b.root &&
         a.fstype == b.fstype;
}

bool isFuse(const std::string& fstype) {
  return fstype == "fuse" || fstype == "fuseblk" || fstype.rfind("fuse.", 0) == 0;
}

}  // namespace

// Two passes fix the order of events. If ID 40 named /dev/sdb1 before and names /dev/sdc1 now, the
// result is Unmounted with the old entry, then Mounted with the new one. The maps point into the
// arguments, while each change holds its own copy.
std::vector<MountChange> diffMountTables(const std::vector<MountEntry>& before,
                                         const std::vector<MountEntry>& after) {
  std::unordered_map<uint64_t, const MountEntry*> oldById, newById;
  for (const auto& e : before) oldById[e.id] = &e;
  for (const auto& e : after) newById[e.id] = &e;
  std::vector<MountChange> changes;
  for (const auto& e : before) {
    auto it = newById.find(e.id);
    if (it == newById.end() || !sameMount(e, *it->second)) changes.push_back({MountChange::Unmounted, e});
  }
  for (const auto& e : after) {
    auto it = oldById.find(e.id);
    if (it == oldById.end() || !sameMount(e, *it->second)) changes.push_back({MountChange::Mounted, e});
  }
  return changes;
}

// set_difference relies on ascending input. From {3, 5, 9} to {5, 9, 12}, `added` is {12} and
// `gone` is {3}.
MountIdChanges diffMountIds(const std::vector<uint64_t>& before, const std::vector<uint64_t>& after) {
  MountIdChanges changes;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(changes.added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changes.gone));
  return changes;
}

std::optional<uid_t> fuseOwner(const std::string& fsOptions) {
  const auto value = NumericMountOption(fsOptions, "user_id");
  // The bound must come before the narrowing cast: 4294967296 would otherwise wrap to 0 and read
  // as root.
  if (!value || *value > static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(*value);
}

VolumeKind volumeKind(const std::string& fstype, const std::string& fsOptions, uid_t self,
                      const std::function<bool()>& sourceIsBlockDevice) {
  if (fstype.empty() || mnt_fstype_is_pseudofs(fstype.c_str())) return VolumeKind::None;
  if (isFuse(fstype)) {
    // The source and subtype of a FUSE mount are whatever its owner chose.
    const auto owner = fuseOwner(fsOptions);
    // This has to precede the network test, since libmount counts some FUSE types, such as
    // fuse.sshfs, as network file systems. A missing owner counts as a foreign one.
    if (!owner || (*owner != 0 && *owner != self)) return VolumeKind::None;
  }
  if (mnt_fstype_is_netfs(fstype.c_str())) return VolumeKind::Network;
  return sourceIsBlockDevice() ? VolumeKind::Local : VolumeKind::None;
}

VolumeKind volumeKind(VolumeKind kind, const std::string& root) {
  // An empty root: the kernel did not say.
  if (kind == VolumeKind::Local && !root.empty() && root != "/") return VolumeKind::None;
  return kind;
}

}  // namespace platform::linux_impl
