/*
 * Finds a display name for a volume by trying sources in turn until one gives a label that is not
 * empty. The mounted file system is asked first, then udev's record of the device, then the
 * device's own superblock, and last the mount point's name. The helpers report failure and a
 * missing label alike as no value, which lets volumeLabel simply move on to the next source.
 */
#include "platform/linux/mounts/VolumeLabels.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/PathNames.h"
#include "platform/linux/base/UniqueFd.h"
#include "platform/linux/mounts/LibraryHandles.h"

namespace platform::linux_impl {
namespace {

std::optional<std::string> labelByIoctl(const std::string& mountPoint) {
  // O_DIRECTORY and O_NOFOLLOW make the open fail if the last path component is a symbolic link or
  // not a directory.
  UniqueFd fd(open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  char label[FSLABEL_MAX + 1] = {};
  if (ioctl(fd.get(), FS_IOC_GETFSLABEL, label) != 0 || label[0] == '\0') return std::nullopt;
  // The buffer is one byte longer than the longest label, and the bounded length copes with a
  // label that fills all FSLABEL_MAX bytes.
  return std::string(label, strnlen(label, FSLABEL_MAX));
}

std::optional<std::string> labelByUdev(struct udev* context, dev_t devno) {
  if (!context) return std::nullopt;
  UdevDevicePtr dev(udev_device_new_from_devnum(context, 'b', devno));
  if (!dev) return std::nullopt;
  const char* enc = udev_device_get_property_value(dev.get(), "ID_FS_LABEL_ENC");
  if (!enc || !*enc) return std::nullopt;
  return decodeUdevString(enc);
}

std::optional<std::string> labelByBlkid(const std::string& device) {
  BlkidProbePtr probe(blkid_new_probe_from_filename(device.c_str()));
  if (!probe) return std::nullopt;  // typically: not readable by this user
  // The probe looks for these types only, and the list must end with a null pointer.
  static const char* dongleTypes[] = {"vfat", "exfat", "ntfs", "ntfs3", "ext2", "ext3", "ext4", "btrfs",
                                      "xfs", "iso9660", "udf", "hfsplus", nullptr};
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
  blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, const_cast<char**>(dongleTypes));
  const char* value = nullptr;
  size_t len = 0;
  // A safe probe returns 0 only for one clear result. Finding nothing, conflicting signatures and
  // errors are all nonzero and give no label.
  if (blkid_do_safeprobe(probe.get()) != 0 || blkid_probe_lookup_value(probe.get(), "LABEL", &value, &len) != 0 ||
      !value || !*value) {
    return std::nullopt;
  }
  // `value` belongs to the probe, so it is copied before the probe is freed on return.
  return std::string(value, strnlen(value, len));
}

}  // namespace

std::optional<dev_t> blockDeviceNumber(const std::string& source) {
  struct stat st{};
  if (source.rfind("/dev/", 0) != 0 || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  // st_rdev is the device that the node stands for; st_dev would be the file system holding the
  // node itself.
  return st.st_rdev;
}

std::string mountPointName(const std::string& target) {
  std::string name = lastName(target);
  return name.empty() ? target : name;
}

// Undoes udev's \xNN escapes: in My\x20Stick the digits 2 and 0 give 2 * 16 + 0 = 32, a space.
// Incomplete or invalid escapes are copied unchanged. Decoded bytes are not scanned again, so
// \x5cx20 becomes the literal text \x20.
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
      // Together with the loop's own increment this steps over the four characters of the escape.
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
  // Reached only by a value that matches no enumerator.
  return "unknown";
}

std::string volumeLabel(const MountEntry& entry, struct udev* udevContext, LabelSource* source) {
  auto found = [&](LabelSource s, std::string label) {
    if (source) *source = s;
    return label;
  };
  // A network mount point may block on a dead server; its name is its mount point's.
  if (!entry.network) {
    if (auto label = labelByIoctl(entry.target)) return found(LabelSource::Ioctl, *label);
    // udev and blkid both need a block device under /dev/, so for other sources the mount point's
    // name follows directly.
    if (auto devno = blockDeviceNumber(entry.source)) {
      if (auto label = labelByUdev(udevContext, *devno)) return found(LabelSource::Udev, *label);
      if (auto label = labelByBlkid(entry.source)) return found(LabelSource::Blkid, *label);
    }
  }
  return found(LabelSource::MountPoint, mountPointName(entry.target));
}

}  // namespace platform::linux_impl
