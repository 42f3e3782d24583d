#pragma once
// Volumes on Linux: libmount's monitor of the mount table, the volume names (file-system
// labels), and the list of mounted volumes.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/MountDiff.h"

struct libmnt_monitor;
struct udev;

namespace platform::linux_impl {

// The current volumes of the mount table, in mount-table order; none when the table cannot
// be read or parsed (errno tells why when a call failed).
std::optional<std::vector<MountEntry>> readVolumeTable(const std::string& mountinfoPath = "/proc/self/mountinfo");

// Decodes the \xNN escapes of udev's ID_FS_LABEL_ENC.
std::string decodeUdevString(const std::string& encoded);

// Where the label of a volume came from (for diagnostics and measurements).
enum class LabelSource { Ioctl, Udev, Blkid, MountPoint };
// How an operator's report names it.
const char* describeLabelSource(LabelSource source);

// The label of the volume, cheapest source first: the FS_IOC_GETFSLABEL ioctl on the mount
// point, the udev database, a libblkid probe limited to the file systems a removable stick
// carries, else the mount point's last component. `udevContext` may be null.
std::string volumeLabel(const MountEntry& entry, struct udev* udevContext, LabelSource* source = nullptr);

class LinuxVolumes : public VolumeNotifications, public MountedVolumes {
 public:
  // Starts watching the mount table and takes the first reading. `log` gets a line when
  // the watch cannot be set up.
  explicit LinuxVolumes(SystemLog& log);
  ~LinuxVolumes() override;
  LinuxVolumes(const LinuxVolumes&) = delete;
  LinuxVolumes& operator=(const LinuxVolumes&) = delete;

  void addObserver(Handler onMount, Handler onUnmount) override;
  std::vector<MountedVolume> mountedVolumes() override;
  std::optional<std::string> labelSource(const std::string& path) override;

  // The descriptor that becomes readable when the mount table changes (-1 when none).
  int fd() const;
  // Drains the pending changes, reads the table and posts one notification per changed
  // volume.
  void dispatch();

 private:
  std::string nameOf(const MountEntry& entry);

  SystemLog& m_log;
  libmnt_monitor* m_monitor = nullptr;
  struct udev* m_udev = nullptr;
  std::vector<MountEntry> m_table;
  std::map<int, std::string> m_names;  // by mount ID, so an unmount keeps the mount's name
  std::map<int, LabelSource> m_labelSources;  // by mount ID, beside m_names
  std::map<std::string, LabelSource> m_lastLabelSources;  // by path, of mountedVolumes()
  Handler m_onMount, m_onUnmount;
};

}  // namespace platform::linux_impl
