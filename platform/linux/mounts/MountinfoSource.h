#pragma once
// The mount table read from mountinfo: the whole table on every change, paired with the
// last reading by mount ID (IDs the kernel hands out again are told apart by what they
// name).

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/mounts/MountSource.h"

namespace platform::linux_impl {

// The volumes of a mountinfo table, ascending by mount ID, for a monitor running as
// `self`; none when the table cannot be read or parsed (errno tells why when a call
// failed). `cache`, when given, answers the block-device question for sources seen before
// and is left holding the answers for this table's entries only.
std::optional<std::vector<MountEntry>> readVolumeTable(const std::string& mountinfoPath = "/proc/self/mountinfo",
                                                       uid_t self = getuid(), BlockSourceCache* cache = nullptr);

// The facts of the mount in use of the file system `device`, from the mountinfo table at
// `mountinfoPath`: its last mount (earlier ones may be covered).
std::optional<MountFacts> mountOfDevice(dev_t device, const std::string& mountinfoPath = "/proc/self/mountinfo");

class MountinfoSource : public MountSource {
 public:
  MountinfoSource(std::string mountinfoPath, uid_t self) : m_path(std::move(mountinfoPath)), m_uid(self) {}

  bool Read() override;
  std::optional<std::vector<MountChange>> Changes() override;
  std::optional<MountFacts> MountOf(int fd) const override;
  bool UsesUniqueIds() const override { return false; }

 private:
  std::string m_path;
  uid_t m_uid;
  BlockSourceCache m_blockSources;
};

}  // namespace platform::linux_impl
