#include "platform/linux/mounts/Volumes.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/linux/devices/DeviceSeat.h"
#include "platform/linux/devices/Sysfs.h"
#include "platform/linux/mounts/VolumeOwner.h"

namespace platform::linux_impl {

LinuxVolumes::LinuxVolumes(SystemLog& log, Reading reading)
    : m_log(log), m_monitor(mnt_new_monitor()), m_udev(udev_new()), m_source(openMountSource(reading)) {
  if (!m_monitor || mnt_monitor_enable_kernel(m_monitor.get(), 1) != 0 || mnt_monitor_get_fd(m_monitor.get()) < 0) {
    m_log.Log(LogSeverity::kWarning, std::string("Cannot watch the mount table: ") + strerror(errno) +
                "; volumes mounted from now on will not be seen");
    m_monitor.reset();
  }
  takeFirstReading();
}

LinuxVolumes::~LinuxVolumes() = default;

bool LinuxVolumes::takeFirstReading() {
  if (!m_source->Read()) return false;
  for (const MountEntry& entry : m_source->Volumes()) remember(entry);
  m_tableRead = true;
  return true;
}

void LinuxVolumes::addObserver(Handler onMount, Handler onUnmount) {
  m_onMount = std::move(onMount);
  m_onUnmount = std::move(onUnmount);
}

int LinuxVolumes::fd() const { return m_monitor ? mnt_monitor_get_fd(m_monitor.get()) : -1; }

size_t LinuxVolumes::remember(const MountEntry& entry) { return ++m_devices[entry.devno].mounts; }

std::string LinuxVolumes::forget(const MountEntry& entry) {
  auto it = m_devices.find(entry.devno);
  if (it == m_devices.end()) return mountPointName(entry.target);
  // The device may be gone: the name is the one the volume had. One never named (it was
  // not a candidate at start-up) is named after its mount point: its label can no longer
  // be read through a mount point that is now an empty folder.
  std::string name = it->second.named && it->second.label ? *it->second.label : mountPointName(entry.target);
  if (--it->second.mounts == 0) m_devices.erase(it);
  return name;
}

std::string LinuxVolumes::nameOf(const MountEntry& entry) {
  DeviceFacts& facts = m_devices[entry.devno];
  if (!facts.named) {
    LabelSource source{};
    std::string label = volumeLabel(entry, m_udev.get(), &source);
    if (source != LabelSource::MountPoint) facts.label = std::move(label);
    facts.source = source;
    facts.named = true;
  }
  return facts.label ? *facts.label : mountPointName(entry.target);
}

std::optional<bool> LinuxVolumes::removableOf(const MountEntry& entry) {
  if (entry.network) return false;
  DeviceFacts& facts = m_devices[entry.devno];
  if (!facts.removableKnown) {
    if (auto devno = blockDeviceNumber(entry.source)) facts.removable = isRemovableBlockDevice(sysfsRoot(), *devno);
    facts.removableKnown = true;
  }
  return facts.removable;
}

std::optional<std::string> LinuxVolumes::seatOf(const MountEntry& entry) {
  // A network share is attached to no seat, nor is a volume without a block device.
  if (entry.network) return std::nullopt;
  DeviceFacts& facts = m_devices[entry.devno];
  if (!facts.seatKnown) {
    if (auto devno = blockDeviceNumber(entry.source)) facts.seat = blockDeviceSeat(m_udev.get(), *devno);
    facts.seatKnown = true;
  }
  return facts.seat;
}

void LinuxVolumes::dispatch() {
  if (m_monitor) {
    const char* file = nullptr;
    int type = 0;
    while (mnt_monitor_next_change(m_monitor.get(), &file, &type) == 0) {
    }
  }
  if (!m_tableRead) {
    // Without a first reading every volume would count as new.
    if (!takeFirstReading()) m_log.Log(LogSeverity::kWarning, std::string("Cannot read the mount table: ") + strerror(errno));
    return;
  }
  auto changes = m_source->Changes();
  if (!changes) {
    // An unreadable table is not an empty one: diffing against it would report every
    // volume unmounted, then mounted again (and its application launched again).
    m_log.Log(LogSeverity::kWarning, std::string("Cannot read the mount table: ") + strerror(errno));
    return;
  }
  // Every unmount first, so the facts of a device number that a new stick took over are
  // gone before that stick is named. A file system mounted in several places (mounted
  // again, or below a mount point whose peers receive it too) is one volume: it arrives
  // with its first mount and leaves with its last.
  std::vector<std::pair<const MountChange*, VolumeEvent>> events;
  events.reserve(changes->size());
  for (const MountChange& change : *changes) {
    if (change.kind != MountChange::Unmounted) continue;
    std::string name = forget(change.entry);
    if (!m_devices.count(change.entry.devno)) events.emplace_back(&change, VolumeEvent{std::move(name), change.entry.target});
  }
  std::vector<const MountChange*> arrivals;
  for (const MountChange& change : *changes) {
    if (change.kind == MountChange::Mounted && remember(change.entry) == 1) arrivals.push_back(&change);
  }
  // Before the volumes are named and placed (their labels, their devices' seats): what the
  // handler will want may start while that is done.
  if (m_onArrival && m_onMount && !arrivals.empty()) m_onArrival();
  for (const MountChange* change : arrivals) {
    events.emplace_back(change, VolumeEvent{nameOf(change->entry), change->entry.target, seatOf(change->entry)});
  }
  for (const auto& [change, event] : events) {
    const Handler& handler = change->kind == MountChange::Unmounted ? m_onUnmount : m_onMount;
    if (handler) handler(event);
  }
}

std::optional<std::string> LinuxVolumes::otherUserOf(const std::string& path) {
  const std::vector<MountEntry>& table = m_source->Volumes();
  // The last entry at the path is the mount on top, the one that is seen there.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (it->target == path) return OtherUserOfVolume(it->target, it->fstype, "", it->network, getuid());
  }
  return std::nullopt;
}

std::optional<std::string> LinuxVolumes::labelSource(const std::string& path) {
  for (const MountEntry& entry : m_source->Volumes()) {
    if (entry.target != path) continue;
    auto it = m_devices.find(entry.devno);
    if (it == m_devices.end() || !it->second.named) return std::nullopt;
    return describeLabelSource(it->second.source);
  }
  return std::nullopt;
}

std::vector<MountedVolume> LinuxVolumes::mountedVolumes() {
  if (!m_tableRead) takeFirstReading();
  const std::vector<MountEntry>& table = m_source->Volumes();
  std::vector<MountedVolume> result;
  result.reserve(table.size());
  std::unordered_set<dev_t> listed;
  for (const MountEntry& entry : table) {
    if (!listed.insert(entry.devno).second) continue;  // the same volume mounted again
    MountedVolume v;
    v.path = entry.target;
    v.isRemovable = removableOf(entry);
    // Only a removable volume can be a dongle: the others are not named, nor asked for
    // their capacity (a network file system whose server is gone would never answer).
    if (v.isRemovable == true) {
      v.name = nameOf(entry);
      v.seat = seatOf(entry);
      struct statvfs vfs{};
      if (statvfs(entry.target.c_str(), &vfs) == 0) {
        v.totalCapacity = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      }
    }
    result.push_back(std::move(v));
  }
  return result;
}

}  // namespace platform::linux_impl
