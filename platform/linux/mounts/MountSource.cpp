/*
 * Helpers for building a volume list: a device-node test that follows symbolic links and treats a
 * failed stat as no, and a sort that leaves a list already in order untouched.
 */
#include "platform/linux/mounts/MountSource.h"

#include <sys/stat.h>

#include <algorithm>

namespace platform::linux_impl {

bool isBlockDeviceNode(const std::string& source) {
  struct stat st{};
  return !source.empty() && stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

void sortByMountId(std::vector<MountEntry>& volumes) {
  if (std::is_sorted(volumes.begin(), volumes.end(), [](const MountEntry& a, const MountEntry& b) { return a.id < b.id; })) {
    return;
  }
  std::stable_sort(volumes.begin(), volumes.end(), [](const MountEntry& a, const MountEntry& b) { return a.id < b.id; });
}

}  // namespace platform::linux_impl
