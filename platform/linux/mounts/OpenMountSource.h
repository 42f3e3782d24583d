#pragma once
// Which reading of the mount table this kernel gets (see MountSource.h): the one place that
// knows both, so that the interface never includes its implementations.

#include <sys/types.h>
#include <unistd.h>

#include <memory>

#include "platform/linux/mounts/MountSource.h"

namespace platform::linux_impl {

enum class MountReading { Automatic, UniqueIds, Mountinfo };

// The source `reading` asks for; Automatic takes unique IDs where this kernel has them
// (asked afresh), else mountinfo. No reading is taken yet.
std::unique_ptr<MountSource> openMountSource(MountReading reading = MountReading::Automatic, uid_t self = getuid());

// The source the process's file writers ask about mounts (asked about the kernel once).
const MountSource& fileMountSource();

}  // namespace platform::linux_impl
