/*
 * Picks the implementation behind the MountSource interface; an explicit choice is followed
 * without asking the kernel.
 */
#include "platform/linux/mounts/OpenMountSource.h"

#include "platform/linux/mounts/KernelMountSource.h"
#include "platform/linux/mounts/KernelMounts.h"
#include "platform/linux/mounts/MountinfoSource.h"

namespace platform::linux_impl {

std::unique_ptr<MountSource> openMountSource(MountReading reading, uid_t self) {
  if (reading == MountReading::UniqueIds || (reading == MountReading::Automatic && KernelMounts::probe())) {
    return std::make_unique<KernelMountSource>(self);
  }
  return std::make_unique<MountinfoSource>("/proc/self/mountinfo", self);
}

const MountSource& fileMountSource() {
  // Built on the first call, with concurrent first callers waiting for it. Callers get a const
  // source, on which Read cannot be called, so its volume list stays empty.
  static const std::unique_ptr<MountSource> source =
      openMountSource(KernelMounts::available() ? MountReading::UniqueIds : MountReading::Mountinfo);
  return *source;
}

}  // namespace platform::linux_impl
