/*
 * Pairs two readings of the mount table by ID to list what went and what came, and decides which
 * mounts count as volumes.
 */
#include "platform/linux/MountDiff.h"

#include <unordered_map>

namespace platform::linux_impl {
namespace {

bool sameMount(const MountEntry& a, const MountEntry& b) {
  return a.devno == b.devno && a.source == b.source && a.target == b.target && a.root == b.root &&
         a.fstype == b.fstype;
}

}  // namespace

std::vector<MountChange> diffMountTables(const std::vector<MountEntry>& before,
                                         const std::vector<MountEntry>& after) {
  // The maps point into the caller's vectors, which must stay unchanged until the loops end.
  std::unordered_map<int, const MountEntry*> oldById, newById;
  for (const auto& e : before) oldById[e.id] = &e;
  for (const auto& e : after) newById[e.id] = &e;
  std::vector<MountChange> changes;
  for (const auto& e : before) {
    auto it = newById.find(e.id);
    // If ID 40 was /dev/sdb1 and is now /dev/sdc1, this loop reports the old entry and the next
    // one the new.
    if (it == newById.end() || !sameMount(e, *it->second)) changes.push_back({MountChange::Unmounted, e});
  }
  for (const auto& e : after) {
    auto it = oldById.find(e.id);
    if (it == oldById.end() || !sameMount(e, *it->second)) changes.push_back({MountChange::Mounted, e});
  }
  return changes;
}

bool isVolumeMount(const std::string& source, bool isPseudo, bool isNetwork, bool sourceIsBlockDevice) {
  if (isPseudo) return false;
  if (isNetwork) return true;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  return source.rfind("/dev/", 0) == 0 && sourceIsBlockDevice;
}

}  // namespace platform::linux_impl
