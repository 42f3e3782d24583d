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

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/Sysfs.h"

namespace platform::linux_impl {
namespace {

bool sourceIsBlockDevice(const char* source) {
  struct stat st{};
  if (stat(source, &st) != 0) return true;  // a device node that went away with its stick
  return S_ISBLK(st.st_mode);
}

std::optional<std::string> labelByIoctl(const std::string& mountPoint) {
  int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char label[FSLABEL_MAX + 1] = {};
  int rc = ioctl(fd, FS_IOC_GETFSLABEL, label);
  close(fd);
  if (rc != 0 || label[0] == '\0') return std::nullopt;
  return std::string(label, strnlen(label, FSLABEL_MAX));
}

std::optional<dev_t> blockDeviceNumber(const std::string& source) {
  struct stat st{};
  if (source.rfind("/dev/", 0) != 0 || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

std::optional<std::string> labelByUdev(struct udev* context, dev_t devno) {
  if (!context) return std::nullopt;
  udev_device* dev = udev_device_new_from_devnum(context, 'b', devno);
  if (!dev) return std::nullopt;
  std::optional<std::string> label;
  if (const char* enc = udev_device_get_property_value(dev, "ID_FS_LABEL_ENC"); enc && *enc) {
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
  blkid_probe_filter_superblocks_type(probe, BLKID_FLTR_ONLYIN, const_cast<char**>(dongleTypes));
  std::optional<std::string> label;
  const char* value = nullptr;
  size_t len = 0;
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &len) == 0 && value &&
      *value) {
    label = std::string(value, strnlen(value, len));
  }
  blkid_free_probe(probe);
  return label;
}

std::string lastComponent(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? path : name;
}

}  // namespace

std::optional<std::vector<MountEntry>> readVolumeTable(const std::string& mountinfoPath) {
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
  if (parsed) {
    libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (iter && mnt_table_next_fs(table, iter, &fs) == 0) {
      const char* source = mnt_fs_get_source(fs);
      const char* target = mnt_fs_get_target(fs);
      if (!source || !target) continue;
      const bool pseudo = mnt_fs_is_pseudofs(fs);
      const bool net = mnt_fs_is_netfs(fs);
      if (!isVolumeMount(source, pseudo, net, !pseudo && !net && sourceIsBlockDevice(source))) continue;
      MountEntry e;
      e.id = mnt_fs_get_id(fs);
      e.devno = mnt_fs_get_devno(fs);
      e.source = source;
      e.target = target;
      if (const char* t = mnt_fs_get_fstype(fs)) e.fstype = t;
      if (const char* r = mnt_fs_get_root(fs)) e.root = r;
      volumes.push_back(std::move(e));
    }
    mnt_free_iter(iter);
  }
  mnt_unref_table(table);
  if (!parsed) {
    if (fd >= 0) errno = text.empty() ? ENODATA : EINVAL;  // read, but empty or no table
    return std::nullopt;
  }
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
    if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x' && hex(encoded[i + 2]) >= 0 &&
        hex(encoded[i + 3]) >= 0) {
      out += static_cast<char>(hex(encoded[i + 2]) * 16 + hex(encoded[i + 3]));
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

std::string volumeLabel(const MountEntry& entry, struct udev* udevContext, LabelSource* source) {
  auto found = [&](LabelSource s, std::string label) {
    if (source) *source = s;
    return label;
  };
  const bool network = entry.source.rfind("/dev/", 0) != 0;
  // A network mount point may block on a dead server; its name is its mount point's.
  if (!network) {
    if (auto label = labelByIoctl(entry.target)) return found(LabelSource::Ioctl, *label);
    if (auto devno = blockDeviceNumber(entry.source)) {
      if (auto label = labelByUdev(udevContext, *devno)) return found(LabelSource::Udev, *label);
      if (auto label = labelByBlkid(entry.source)) return found(LabelSource::Blkid, *label);
    }
  }
  return found(LabelSource::MountPoint, lastComponent(entry.target));
}

LinuxVolumes::LinuxVolumes(SystemLog& log) : m_log(log) {
  m_udev = udev_new();
  m_monitor = mnt_new_monitor();
  if (!m_monitor || mnt_monitor_enable_kernel(m_monitor, 1) != 0 || mnt_monitor_get_fd(m_monitor) < 0) {
    m_log.NSLog(std::string("Cannot watch the mount table: ") + strerror(errno) +
                "; volumes mounted from now on will not be seen");
    if (m_monitor) mnt_unref_monitor(m_monitor);
    m_monitor = nullptr;
  }
  m_table = readVolumeTable().value_or(std::vector<MountEntry>{});
}

LinuxVolumes::~LinuxVolumes() {
  if (m_monitor) mnt_unref_monitor(m_monitor);
  if (m_udev) udev_unref(m_udev);
}

void LinuxVolumes::addObserver(Handler onMount, Handler onUnmount) {
  m_onMount = std::move(onMount);
  m_onUnmount = std::move(onUnmount);
}

int LinuxVolumes::fd() const { return m_monitor ? mnt_monitor_get_fd(m_monitor) : -1; }

std::string LinuxVolumes::nameOf(const MountEntry& entry) {
  auto it = m_names.find(entry.id);
  if (it != m_names.end()) return it->second;
  LabelSource source = LabelSource::MountPoint;
  std::string name = volumeLabel(entry, m_udev, &source);
  m_names.emplace(entry.id, name);
  m_labelSources[entry.id] = source;
  return name;
}

void LinuxVolumes::dispatch() {
  if (m_monitor) {
    const char* file = nullptr;
    int type = 0;
    while (mnt_monitor_next_change(m_monitor, &file, &type) == 0) {
    }
  }
  std::optional<std::vector<MountEntry>> now = readVolumeTable();
  if (!now) {
    // An unreadable table is not an empty one: diffing against it would report every
    // volume unmounted, then mounted again (and its application launched again).
    m_log.NSLog(std::string("Cannot read the mount table: ") + strerror(errno));
    return;
  }
  std::vector<MountChange> changes = diffMountTables(m_table, *now);
  m_table = std::move(*now);
  for (const MountChange& change : changes) {
    if (change.kind == MountChange::Unmounted) {
      // The device may be gone: the name is the one the mount had.
      auto it = m_names.find(change.entry.id);
      std::string name = it != m_names.end() ? it->second : lastComponent(change.entry.target);
      if (it != m_names.end()) m_names.erase(it);
      m_labelSources.erase(change.entry.id);
      if (m_onUnmount) m_onUnmount(VolumeEvent{name, change.entry.target});
    } else {
      m_names.erase(change.entry.id);  // an ID handed out again names a new mount
      std::string name = nameOf(change.entry);
      if (m_onMount) m_onMount(VolumeEvent{name, change.entry.target});
    }
  }
}

std::optional<std::string> LinuxVolumes::labelSource(const std::string& path) {
  auto it = m_lastLabelSources.find(path);
  if (it == m_lastLabelSources.end()) return std::nullopt;
  return describeLabelSource(it->second);
}

std::vector<MountedVolume> LinuxVolumes::mountedVolumes() {
  std::vector<MountedVolume> result;
  m_lastLabelSources.clear();
  const std::string root = sysfsRoot();
  for (const MountEntry& entry : readVolumeTable().value_or(std::vector<MountEntry>{})) {
    MountedVolume v;
    v.path = entry.target;
    v.name = nameOf(entry);
    if (auto it = m_labelSources.find(entry.id); it != m_labelSources.end()) {
      m_lastLabelSources[entry.target] = it->second;
    }
    struct statvfs vfs{};
    if (statvfs(entry.target.c_str(), &vfs) == 0) {
      v.totalCapacity = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    }
    if (entry.source.rfind("/dev/", 0) != 0) {
      v.isRemovable = false;  // network volumes
    } else if (auto devno = blockDeviceNumber(entry.source)) {
      if (auto removable = isRemovableBlockDevice(root, *devno)) v.isRemovable = *removable;
    }
    result.push_back(std::move(v));
  }
  return result;
}

}  // namespace platform::linux_impl
