/*
 * Reads the mount table, keeps the volumes in it and turns its changes into mount and unmount
 * events that carry a name. The table comes from KernelMounts when the constructor sets one up,
 * else from /proc/self/mountinfo; both ways fill m_table. A dispatch compares a new reading with
 * m_table, updates the per-device facts in m_devices and then calls the handlers. Those facts live
 * as long as the device number has mounts, so a name read while the volume was mounted can still
 * be given at its unmount. No event is reported until a first reading has succeeded.
 */
#include "platform/linux/Volumes.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <libmount/libmount.h>
#include <libudev.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/linux/Sysfs.h"

namespace platform::linux_impl {
namespace {

std::optional<std::string> labelByIoctl(const std::string& mountPoint) {
  // The open fails when the mount point is a symbolic link or not a folder (a single file can be
  // bind mounted); the label is then sought elsewhere.
  int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // The extra zeroed byte keeps the text terminated even when a label fills all FSLABEL_MAX bytes.
  char label[FSLABEL_MAX + 1] = {};
  int rc = ioctl(fd, FS_IOC_GETFSLABEL, label);
  close(fd);
  if (rc != 0 || label[0] == '\0') return std::nullopt;
  return std::string(label, strnlen(label, FSLABEL_MAX));
}

std::optional<dev_t> blockDeviceNumber(const std::string& source) {
  struct stat st{};
  if (source.rfind("/dev/", 0) != 0 || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  return st.st_rdev;
}

std::optional<std::string> labelByUdev(struct udev* context, dev_t devno) {
  if (!context) return std::nullopt;
  udev_device* dev = udev_device_new_from_devnum(context, 'b', devno);
  if (!dev) return std::nullopt;
  std::optional<std::string> label;
  if (const char* enc = udev_device_get_property_value(dev, "ID_FS_LABEL_ENC"); enc && *enc) {
    // The property's text belongs to the device object, so it is turned into a string of our own
    // before the unref.
    label = decodeUdevString(enc);
  }
  udev_device_unref(dev);
  return label;
}

std::optional<std::string> labelByBlkid(const std::string& device) {
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (!probe) return std::nullopt;  // typically: not readable by this user
  static const char* dongleTypes[] = {"vfat", "exfat", "ntfs", "ntfs3", "ext2", "ext3", "ext4", "btrfs",
                                      "xfs", "iso9660", "udf", "hfsplus", nullptr};
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
  // Only the listed types are probed; the list ends with a null pointer because libblkid looks for
  // one.
  blkid_probe_filter_superblocks_type(probe, BLKID_FLTR_ONLYIN, const_cast<char**>(dongleTypes));
  std::optional<std::string> label;
  const char* value = nullptr;
  size_t len = 0;
  // Only 0 is a clear result: the safe probe also reports "nothing found" and "several signatures
  // match", and neither gives a label.
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &len) == 0 && value &&
      *value) {
    // The reported length can include the closing NUL, so strnlen cuts there. The copy must be
    // made before the probe is freed.
    label = std::string(value, strnlen(value, len));
  }
  blkid_free_probe(probe);
  return label;
}

std::string lastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/media/STICK" gives "STICK"; the root "/" has nothing after its slash and is returned whole.
  return name.empty() ? path : name;
}

}  // namespace

bool isBlockDeviceNode(const std::string& source) {
  struct stat st{};
  return !source.empty() && stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Reads the volumes from a mountinfo file. An empty vector means that no mount is a volume, none
// means that the reading failed; callers must keep the two apart. `cache` may be null; otherwise
// it carries the block device answers from one reading to the next.
std::optional<std::vector<MountEntry>> readVolumeTable(const std::string& mountinfoPath, uid_t self,
                                                       BlockSourceCache* cache) {
  std::vector<MountEntry> volumes;
  libmnt_table* table = mnt_new_table();
  if (!table) return std::nullopt;
  // The table is read whole, in large reads, and parsed from memory: /proc reports no size,
  // so a stdio stream would read it 1 KiB at a time. This read sits on the way from plug-in
  // to launch.
  std::string text;
  const int fd = open(mountinfoPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char chunk[64 * 1024];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    const int readError = got < 0 ? errno : 0;
    close(fd);
    if (readError) {
      mnt_unref_table(table);
      errno = readError;
      return std::nullopt;
    }
  }
  FILE* file = text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r");
  const bool parsed = file && mnt_table_parse_stream(table, file, mountinfoPath.c_str()) == 0;
  if (file) fclose(file);
  BlockSourceCache seen;
  if (parsed) {
    libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (iter && mnt_table_next_fs(table, iter, &fs) == 0) {
      const char* source = mnt_fs_get_source(fs);
      const char* target = mnt_fs_get_target(fs);
      const char* type = mnt_fs_get_fstype(fs);
      if (!source || !target || !type) continue;
      const char* options = mnt_fs_get_fs_options(fs);
      const dev_t devno = mnt_fs_get_devno(fs);
      // One stat per source and file system, not per entry: thousands of bind mounts of
      // one disk would otherwise cost thousands of stat calls on every change.
      auto isBlock = [&] {
        auto key = std::make_pair(devno, std::string(source));
        if (auto it = seen.find(key); it != seen.end()) return it->second;
        auto cached = cache ? cache->find(key) : BlockSourceCache::iterator{};
        // The answer comes from this reading if known, then from the previous reading's cache, and
        // only then from a stat.
        const bool answer = cache && cached != cache->end() ? cached->second : isBlockDeviceNode(source);
        seen.emplace(std::move(key), answer);
        return answer;
      };
      const VolumeKind kind = volumeKind(type, options ? options : "", self, isBlock);
      if (kind == VolumeKind::None) continue;
      MountEntry e;
      e.id = static_cast<uint64_t>(mnt_fs_get_id(fs));
      e.devno = devno;
      e.source = source;
      e.target = target;
      e.fstype = type;
      if (const char* r = mnt_fs_get_root(fs)) e.root = r;
      e.network = kind == VolumeKind::Network;
      volumes.push_back(std::move(e));
    }
    mnt_free_iter(iter);
  }
  mnt_unref_table(table);
  if (!parsed) {
    if (fd >= 0) errno = text.empty() ? ENODATA : EINVAL;  // read, but empty or no table
    return std::nullopt;
  }
  // The cache is replaced, not merged, so a source that left the table is asked again when it
  // returns. A failed reading does not get here and leaves the cache as it was.
  if (cache) *cache = std::move(seen);
  return volumes;
}

namespace {

// The volumes among the mounts `ids` (ascending), described one by one, appended to
// `volumes`. One stat per source and file system within the batch.
void describeVolumes(KernelMounts& kernel, uid_t self, const std::vector<uint64_t>& ids,
                     std::vector<MountEntry>& volumes) {
  BlockSourceCache blockSources;
  for (uint64_t id : ids) {
    auto mount = kernel.describe(id);
    if (!mount) continue;  // gone already
    auto isBlock = [&] {
      auto key = std::make_pair(mount->devno, mount->source);
      auto it = blockSources.find(key);
      if (it == blockSources.end()) it = blockSources.emplace(std::move(key), isBlockDeviceNode(mount->source)).first;
      return it->second;
    };
    const VolumeKind kind = volumeKind(mount->fstype, mount->fsOptions, self, isBlock);
    if (kind == VolumeKind::None) continue;
    // The strings are moved out only now because volumeKind and isBlock read them above.
    volumes.push_back(MountEntry{mount->id, mount->devno, std::move(mount->source), std::move(mount->target),
                                 std::move(mount->fstype), std::move(mount->root), kind == VolumeKind::Network});
  }
}

bool byId(const MountEntry& a, uint64_t id) { return a.id < id; }

}  // namespace

std::optional<std::vector<MountEntry>> readVolumeTable(KernelMounts& kernel, uid_t self,
                                                       std::vector<uint64_t>* allIds) {
  auto ids = kernel.list();
  if (!ids) return std::nullopt;
  // The volumes are described in this order, so the result is sorted by ID too; the binary
  // searches in changesByUniqueIds depend on it.
  if (!std::is_sorted(ids->begin(), ids->end())) std::sort(ids->begin(), ids->end());
  std::vector<MountEntry> volumes;
  describeVolumes(kernel, self, *ids, volumes);
  // The caller gets the IDs of all mounts, not just volumes, so a mount that was passed over is
  // not taken for a new one next time.
  if (allIds) *allIds = std::move(*ids);
  return volumes;
}

std::string decodeUdevString(const std::string& encoded) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // A backslash counts as an escape only with "x" and two hex digits behind it; anything else is
    // copied as it stands. In "A\x20B" the digits 2 and 0 give 2 * 16 + 0 = 32, a space, and the
    // result is "A B".
    if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' && hex(encoded[i + 2]) >= 0 &&
        hex(encoded[i + 3]) >= 0) {
      out += static_cast<char>(hex(encoded[i + 2]) * 16 + hex(encoded[i + 3]));
      // Three here and one from the loop step over the four characters of the escape.
      i += 3;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

const char* describeLabelSource(LabelSource source) {
  switch (source) {
    case LabelSource::Ioctl: return "file-system label";
    case LabelSource::Udev: return "udev ID_FS_LABEL";
    case LabelSource::Blkid: return "blkid probe";
    case LabelSource::MountPoint: return "mount point name";
  }
  return "unknown";
}

// Takes the first label found, asking the mounted file system, then udev, then the device itself,
// and falls back to the mount point's name. `source` may be null; otherwise it tells which of them
// answered.
std::string volumeLabel(const MountEntry& entry, struct udev* udevContext, LabelSource* source) {
  auto found = [&](LabelSource s, std::string label) {
    if (source) *source = s;
    return label;
  };
  // A network mount point may block on a dead server; its name is its mount point's.
  if (!entry.network) {
    if (auto label = labelByIoctl(entry.target)) return found(LabelSource::Ioctl, *label);
    // The number is taken from the source node, not from the entry: btrfs, for one, reports a
    // device number that belongs to no block device.
    if (auto devno = blockDeviceNumber(entry.source)) {
      if (auto label = labelByUdev(udevContext, *devno)) return found(LabelSource::Udev, *label);
      if (auto label = labelByBlkid(entry.source)) return found(LabelSource::Blkid, *label);
    }
  }
  return found(LabelSource::MountPoint, lastComponent(entry.target));
}

LinuxVolumes::LinuxVolumes(SystemLog& log, Reading reading) : m_log(log), m_uid(getuid()) {
  m_udev = udev_new();
  m_monitor = mnt_new_monitor();
  if (!m_monitor || mnt_monitor_enable_kernel(m_monitor, 1) != 0 || mnt_monitor_get_fd(m_monitor) < 0) {
    m_log.Log(LogSeverity::kWarning, std::string("Cannot watch the mount table: ") + strerror(errno) +
                "; volumes mounted from now on will not be seen");
    if (m_monitor) mnt_unref_monitor(m_monitor);
    m_monitor = nullptr;
  }
  if (reading == Reading::UniqueIds || (reading == Reading::Automatic && KernelMounts::probe())) {
    m_kernel = std::make_unique<KernelMounts>();
  }
  // The monitor is enabled before this reading, so a mount made in between still raises a change
  // instead of being lost.
  takeFirstReading();
}

LinuxVolumes::~LinuxVolumes() {
  if (m_monitor) mnt_unref_monitor(m_monitor);
  if (m_udev) udev_unref(m_udev);
}

// Takes the volumes already mounted as known, without any event. On failure m_tableRead stays
// false, and dispatch or mountedVolumes tries again.
bool LinuxVolumes::takeFirstReading() {
  auto table = m_kernel ? readVolumeTable(*m_kernel, m_uid, &m_ids)
                        : readVolumeTable("/proc/self/mountinfo", m_uid, &m_blockSources);
  if (!table) return false;
  m_table = std::move(*table);
  for (const MountEntry& entry : m_table) remember(entry);
  m_tableRead = true;
  return true;
}

// There is one pair of handlers; a second call replaces the first.
void LinuxVolumes::addObserver(Handler onMount, Handler onUnmount) {
  m_onMount = std::move(onMount);
  m_onUnmount = std::move(onUnmount);
}

int LinuxVolumes::fd() const { return m_monitor ? mnt_monitor_get_fd(m_monitor) : -1; }

// Must run once for each entry that joins m_table, as forget takes one off for each that leaves.
void LinuxVolumes::remember(const MountEntry& entry) { ++m_devices[entry.devno].mounts; }

std::string LinuxVolumes::forget(const MountEntry& entry) {
  auto it = m_devices.find(entry.devno);
  if (it == m_devices.end()) return lastComponent(entry.target);
  // The device may be gone: the name is the one the volume had. One never named (it was
  // not a candidate at start-up) is named after its mount point: its label can no longer
  // be read through a mount point that is now an empty folder.
  std::string name = it->second.named && it->second.label ? *it->second.label : lastComponent(entry.target);
  // A stick mounted in two places counts 2: the first unmount leaves 1 and keeps its facts, the
  // second reaches 0 and drops them. The name is copied above because the erase destroys it.
  if (--it->second.mounts == 0) m_devices.erase(it);
  return name;
}

// Reads the label once per device number and keeps it for later calls and for the unmount. The
// entry should still be mounted and already counted by remember.
std::string LinuxVolumes::nameOf(const MountEntry& entry) {
  DeviceFacts& facts = m_devices[entry.devno];
  if (!facts.named) {
    LabelSource source{};
    std::string label = volumeLabel(entry, m_udev, &source);
    // A name taken from the mount point is not stored, since the same device may be mounted
    // elsewhere under another name; the return line works it out for each entry.
    if (source != LabelSource::MountPoint) facts.label = std::move(label);
    facts.source = source;
    facts.named = true;
  }
  return facts.label ? *facts.label : lastComponent(entry.target);
}

std::optional<bool> LinuxVolumes::removableOf(const MountEntry& entry) {
  if (entry.network) return false;
  DeviceFacts& facts = m_devices[entry.devno];
  // The separate flag lets "unknown" be remembered as well, so a device without an answer is not
  // looked up again.
  if (!facts.removableKnown) {
    if (auto devno = blockDeviceNumber(entry.source)) facts.removable = isRemovableBlockDevice(sysfsRoot(), *devno);
    facts.removableKnown = true;
  }
  return facts.removable;
}

// Compares IDs alone and describes only the added mounts, so a change costs little even when the
// table is long. When the listing fails, m_ids and m_table stay as they were for the next try.
std::optional<std::vector<MountChange>> LinuxVolumes::changesByUniqueIds() {
  auto ids = m_kernel->list();
  if (!ids) return std::nullopt;
  if (!std::is_sorted(ids->begin(), ids->end())) std::sort(ids->begin(), ids->end());
  MountIdChanges diff = diffMountIds(m_ids, *ids);
  m_ids = std::move(*ids);
  std::vector<MountChange> changes;
  for (uint64_t id : diff.gone) {
    auto it = std::lower_bound(m_table.begin(), m_table.end(), id, byId);
    // Covers the mounts passed over as no volume and those that vanished before they could be
    // described: their IDs are in m_ids but not in m_table.
    if (it == m_table.end() || it->id != id) continue;  // not a volume
    changes.push_back({MountChange::Unmounted, std::move(*it)});
    m_table.erase(it);
  }
  if (!diff.added.empty()) {
    std::vector<MountEntry> added;
    describeVolumes(*m_kernel, m_uid, diff.added, added);
    for (MountEntry& entry : added) {
      auto it = std::lower_bound(m_table.begin(), m_table.end(), entry.id, byId);
      // Inserted at its sorted place, which later searches need; it is copied here because the
      // change takes the original.
      m_table.insert(it, entry);
      changes.push_back({MountChange::Mounted, std::move(entry)});
    }
  }
  return changes;
}

std::optional<std::vector<MountChange>> LinuxVolumes::changesByMountinfo() {
  auto now = readVolumeTable("/proc/self/mountinfo", m_uid, &m_blockSources);
  if (!now) return std::nullopt;
  // The changes hold copies of the entries, so m_table can be replaced right after.
  std::vector<MountChange> changes = diffMountTables(m_table, *now);
  m_table = std::move(*now);
  return changes;
}

void LinuxVolumes::dispatch() {
  if (m_monitor) {
    const char* file = nullptr;
    int type = 0;
    // Takes every pending change, so a burst of mounts is handled by one reading and the
    // descriptor does not stay readable.
    while (mnt_monitor_next_change(m_monitor, &file, &type) == 0) {
    }
  }
  if (!m_tableRead) {
    // Without a first reading every volume would count as new.
    if (!takeFirstReading()) m_log.Log(LogSeverity::kWarning, std::string("Cannot read the mount table: ") + strerror(errno));
    return;
  }
  auto changes = m_kernel ? changesByUniqueIds() : changesByMountinfo();
  if (!changes) {
    // An unreadable table is not an empty one: diffing against it would report every
    // volume unmounted, then mounted again (and its application launched again).
    m_log.Log(LogSeverity::kWarning, std::string("Cannot read the mount table: ") + strerror(errno));
    return;
  }
  // Every unmount first, so the facts of a device number that a new stick took over are
  // gone before that stick is named.
  std::vector<std::pair<const MountChange*, std::string>> named;
  named.reserve(changes->size());
  for (const MountChange& change : *changes) {
    if (change.kind == MountChange::Unmounted) named.emplace_back(&change, forget(change.entry));
  }
  for (const MountChange& change : *changes) {
    if (change.kind == MountChange::Mounted) {
      // Counted before it is named, so the facts that nameOf fills belong to a counted device.
      remember(change.entry);
      named.emplace_back(&change, nameOf(change.entry));
    }
  }
  // The handlers run last, when the table and the facts are up to date, so one that asks for
  // mountedVolumes sees the new state.
  for (const auto& [change, name] : named) {
    const Handler& handler = change->kind == MountChange::Unmounted ? m_onUnmount : m_onMount;
    if (handler) handler(VolumeEvent{name, change->entry.target});
  }
}

// Reports only what is already known and reads no label itself; a volume not yet named gives none.
std::optional<std::string> LinuxVolumes::labelSource(const std::string& path) {
  for (const MountEntry& entry : m_table) {
    if (entry.target != path) continue;
    auto it = m_devices.find(entry.devno);
    if (it == m_devices.end() || !it->second.named) return std::nullopt;
    return describeLabelSource(it->second.source);
  }
  return std::nullopt;
}

std::vector<MountedVolume> LinuxVolumes::mountedVolumes() {
  if (!m_tableRead) takeFirstReading();
  std::vector<MountedVolume> result;
  result.reserve(m_table.size());
  for (const MountEntry& entry : m_table) {
    MountedVolume v;
    v.path = entry.target;
    v.isRemovable = removableOf(entry);
    // Only a removable volume can be a dongle: the others are not named, nor asked for
    // their capacity (a network file system whose server is gone would never answer).
    if (v.isRemovable == true) {
      v.name = nameOf(entry);
      struct statvfs vfs{};
      if (statvfs(entry.target.c_str(), &vfs) == 0) {
        // Blocks are counted in f_frsize units: 7812500 blocks of 4096 bytes are 32000000000
        // bytes. The cast keeps the product in 64 bits.
        v.totalCapacity = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      }
    }
    result.push_back(std::move(v));
  }
  return result;
}

}  // namespace platform::linux_impl
