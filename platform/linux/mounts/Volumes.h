#pragma once
// Volumes on Linux: libmount's monitor of the mount table as the wake-up, a mount source
// (the kernel's unique mount IDs, or on older kernels the mountinfo table) for what
// changed, and the list of mounted volumes with their names.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/mounts/LibraryHandles.h"
#include "platform/linux/mounts/OpenMountSource.h"
#include "platform/linux/mounts/VolumeLabels.h"

namespace platform::linux_impl {

class LinuxVolumes : public VolumeNotifications, public MountedVolumes {
 public:
  using Reading = MountReading;
  // Starts watching the mount table and takes the first reading: by unique mount IDs where
  // the kernel has them (Automatic), else from /proc/self/mountinfo. `log` gets a line when
  // the watch cannot be set up.
  explicit LinuxVolumes(SystemLog& log, Reading reading = Reading::Automatic);
  ~LinuxVolumes() override;
  LinuxVolumes(const LinuxVolumes&) = delete;
  LinuxVolumes& operator=(const LinuxVolumes&) = delete;

  void addObserver(Handler onMount, Handler onUnmount) override;
  // Called once per change of the table that brings a volume, before its handler: work the
  // handler will want done may start then.
  void setArrivalHook(std::function<void()> hook) { m_onArrival = std::move(hook); }
  // The volumes of the last reading (the one later notifications are told against), so a
  // volume shows up here or in a mount notification, not in both; a file system mounted in
  // several places once, at its first mount. Names, capacities and seats are
  // read for removable volumes only; network volumes are never touched.
  std::vector<MountedVolume> mountedVolumes() override;
  std::optional<std::string> labelSource(const std::string& path) override;
  // By the mount point (udisks2's /media/<user>/) and, for FAT, exFAT and NTFS, by the
  // owner the mount gave the files (its root folder's); see VolumeOwner.h.
  std::optional<std::string> otherUserOf(const std::string& path) override;

  // The descriptor that becomes readable when the mount table changes (-1 when none).
  int fd() const;
  // Drains the pending changes, reads what changed and posts one notification per changed
  // volume: a file system's first mount is its arrival, its last unmount its departure.
  void dispatch();

  bool usesUniqueIds() const { return m_source->UsesUniqueIds(); }
  // The device numbers whose facts are kept (for tests: never more than the table holds).
  size_t cachedDevices() const { return m_devices.size(); }

 private:
  // Facts of one mounted file system, kept while any of its volumes is mounted.
  struct DeviceFacts {
    size_t mounts = 0;
    bool named = false;
    std::optional<std::string> label;  // none: named after the mount point
    LabelSource source = LabelSource::MountPoint;
    bool removableKnown = false;
    std::optional<bool> removable;
    bool seatKnown = false;
    std::optional<std::string> seat;  // none: no block device, no seat
  };

  bool takeFirstReading();
  // The number of mounts of the entry's file system, this one included.
  size_t remember(const MountEntry& entry);
  // The name the volume had; forgets the device's facts with its last volume.
  std::string forget(const MountEntry& entry);
  std::string nameOf(const MountEntry& entry);
  std::optional<bool> removableOf(const MountEntry& entry);
  std::optional<std::string> seatOf(const MountEntry& entry);

  SystemLog& m_log;
  MountMonitorPtr m_monitor;
  UdevPtr m_udev;
  std::unique_ptr<MountSource> m_source;
  bool m_tableRead = false;
  std::unordered_map<dev_t, DeviceFacts> m_devices;
  Handler m_onMount, m_onUnmount;
  std::function<void()> m_onArrival;
};

}  // namespace platform::linux_impl
