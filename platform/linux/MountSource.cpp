/*
 * Picks the way the mount table is read and holds the helpers for judging a source and ordering
 * volumes. Openers only construct a source; the caller takes the first reading.
 */
#include "platform/linux/MountSource.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/KernelMountSource.h"
#include "platform/linux/KernelMounts.h"
#include "platform/linux/MountinfoSource.h"

namespace platform::linux_impl {

std::unique_ptr<MountSource> openMountSource(MountReading reading, uid_t self) {
  // The probe runs only for Automatic; an explicit request for unique IDs is followed without
  // asking the kernel.
  if (reading == MountReading::UniqueIds || (reading == MountReading::Automatic && KernelMounts::probe())) {
    return std::make_unique<KernelMountSource>(self);
  }
  return std::make_unique<MountinfoSource>("/proc/self/mountinfo", self);
}

const MountSource& fileMountSource() {
  // A function-local static is initialised once even when several threads arrive together.
  static const std::unique_ptr<MountSource> source =
      openMountSource(KernelMounts::available() ? MountReading::UniqueIds : MountReading::Mountinfo);
  return *source;
}

bool isBlockDeviceNode(const std::string& source) {
  struct stat st{};
  // stat follows symbolic links, so a link to a device node counts as one.
  return !source.empty() && stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

void sortByMountId(std::vector<MountEntry>& volumes) {
  if (std::is_sorted(volumes.begin(), volumes.end(), [](const MountEntry& a, const MountEntry& b) { return a.id < b.id; })) {
    return;
  }
  // Stable, so entries with equal IDs keep their table order.
  std::stable_sort(volumes.begin(), volumes.end(), [](const MountEntry& a, const MountEntry& b) { return a.id < b.id; });
}

}  // namespace platform::linux_impl
