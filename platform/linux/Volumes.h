#pragma once
// Volumes on Linux: libmount's monitor of the mount table as the wake-up, the kernel's
// unique mount IDs (or, on older kernels, the mountinfo table) for what changed, the volume
// names (file-system labels), and the list of mounted volumes.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/KernelMounts.h"
#include "platform/linux/MountDiff.h"

struct libmnt_monitor;
struct udev;

namespace platform::linux_impl {

// Whether a mount's source is a block-device node, by (file-system device number, source).
// The device number is part of the key: a name that was no device node when one mount was
// made may be one by the time another is.
using BlockSourceCache = std::map<std::pair<dev_t, std::string>, bool>;

// Whether `source` is an existing block-device node.
bool isBlockDeviceNode(const std::string& source);

// The volumes of a mountinfo table, in table order, for a monitor running as `self`; none
// when the table cannot be read or parsed (errno tells why when a call failed). `cache`,
// when given, answers the block-device question for sources seen before and is left
// holding the answers for this table's entries only.
std::optional<std::vector<MountEntry>> readVolumeTable(const std::string& mountinfoPath = "/proc/self/mountinfo",
                                                       uid_t self = getuid(), BlockSourceCache* cache = nullptr);

// The volumes among the mounts that the kernel lists by unique ID, ascending by ID.
std::optional<std::vector<MountEntry>> readVolumeTable(KernelMounts& kernel, uid_t self,
                                                       std::vector<uint64_t>* allIds = nullptr);

// Decodes the \xNN escapes of udev's ID_FS_LABEL_ENC.
std::string decodeUdevString(const std::string& encoded);

// Where the label of a volume came from (for diagnostics and measurements).
enum class LabelSource { Ioctl, Udev, Blkid, MountPoint };

// The label of the volume, cheapest source first: the FS_IOC_GETFSLABEL ioctl on the mount
// point, the udev database, a libblkid probe limited to the file systems a removable stick
// carries, else the mount point's last component. A network volume is never touched: its
// name is its mount point's. `udevContext` may be null.
std::string volumeLabel(const MountEntry& entry, struct udev* udevContext, LabelSource* source = nullptr);

class LinuxVolumes : public VolumeNotifications, public MountedVolumes {
 public:
  enum class Reading { Automatic, UniqueIds, Mountinfo };
  // Starts watching the mount table and takes the first reading: by unique mount IDs where
  // the kernel has them (Automatic), else from /proc/self/mountinfo. `log` gets a line when
  // the watch cannot be set up.
  explicit LinuxVolumes(SystemLog& log, Reading reading = Reading::Automatic);
  ~LinuxVolumes() override;
  LinuxVolumes(const LinuxVolumes&) = delete;
  LinuxVolumes& operator=(const LinuxVolumes&) = delete;

  void addObserver(Handler onMount, Handler onUnmount) override;
  // The volumes of the last reading (the one later notifications are told against), so a
  // volume shows up here or in a mount notification, not in both. Names and capacities are
  // read for removable volumes only; network volumes are never touched.
  std::vector<MountedVolume> mountedVolumes() override;

  // The descriptor that becomes readable when the mount table changes (-1 when none).
  int fd() const;
  // Drains the pending changes, reads what changed and posts one notification per changed
  // volume.
  void dispatch();

  bool usesUniqueIds() const { return m_kernel != nullptr; }
  // The device numbers whose facts are kept (for tests: never more than the table holds).
  size_t cachedDevices() const { return m_devices.size(); }

 private:
  // Facts of one mounted file system, kept while any of its volumes is mounted.
  struct DeviceFacts {
    size_t mounts = 0;
    bool named = false;
    std::optional<std::string> label;  // none: named after the mount point
    bool removableKnown = false;
    std::optional<bool> removable;
  };

  bool takeFirstReading();
  std::optional<std::vector<MountChange>> changesByUniqueIds();
  std::optional<std::vector<MountChange>> changesByMountinfo();
  void remember(const MountEntry& entry);
  // The name the volume had; forgets the device's facts with its last volume.
  std::string forget(const MountEntry& entry);
  std::string nameOf(const MountEntry& entry);
  std::optional<bool> removableOf(const MountEntry& entry);

  SystemLog& m_log;
  const uid_t m_uid;
  libmnt_monitor* m_monitor = nullptr;
  struct udev* m_udev = nullptr;
  std::unique_ptr<KernelMounts> m_kernel;  // none: the mountinfo reading
  bool m_tableRead = false;
  std::vector<uint64_t> m_ids;      // every mount's unique ID, ascending
  std::vector<MountEntry> m_table;  // the volumes, in table order
  BlockSourceCache m_blockSources;  // mountinfo reading only
  std::unordered_map<dev_t, DeviceFacts> m_devices;
  Handler m_onMount, m_onUnmount;
};

}  // namespace platform::linux_impl
