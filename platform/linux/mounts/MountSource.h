#pragma once
// Where the monitor reads the mount table: one interface, two readings. The kernel's
// unique mount IDs (listmount/statmount, Linux 6.8 and later) tell every mount apart and
// cost one call per changed mount; /proc/self/mountinfo is read whole on every change and
// its IDs are handed out again. Both give the volumes ascending by mount ID. The two
// readings are KernelMountSource.h and MountinfoSource.h; OpenMountSource.h picks one.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/mounts/MountDiff.h"

namespace platform::linux_impl {

// The facts of one mount that decide how files on it are written.
struct MountFacts {
  std::string fstype;     // with its subtype: fuse.sshfs
  std::string fsOptions;  // the file system's own options
};

class MountSource {
 public:
  virtual ~MountSource() = default;

  // Takes a reading of the whole table: the volumes of a monitor running as the source's
  // user. False (errno set) when the table cannot be read; the last reading then stays.
  virtual bool Read() = 0;
  // Takes a new reading and returns what changed since the last one: the unmounts, then the
  // mounts, each ascending by mount ID. None (errno set) when the table cannot be read; the
  // last reading then stays (an unreadable table is not an empty one).
  virtual std::optional<std::vector<MountChange>> Changes() = 0;
  // The volumes of the last reading, ascending by mount ID.
  const std::vector<MountEntry>& Volumes() const { return m_volumes; }

  // The facts of the mount that the open file `fd` lies on; none when they cannot be told.
  // Takes no reading and may be called from any thread.
  virtual std::optional<MountFacts> MountOf(int fd) const = 0;

  virtual bool UsesUniqueIds() const = 0;

 protected:
  std::vector<MountEntry> m_volumes;
};

// Whether `source` is an existing block-device node.
bool isBlockDeviceNode(const std::string& source);

// Whether a mount's source is a block-device node, by (file-system device number, source).
// The device number is part of the key: a name that was no device node when one mount was
// made may be one by the time another is.
using BlockSourceCache = std::map<std::pair<dev_t, std::string>, bool>;

// Puts volumes in the one order both readings give: ascending by mount ID.
void sortByMountId(std::vector<MountEntry>& volumes);

}  // namespace platform::linux_impl
