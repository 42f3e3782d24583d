#pragma once
// The mount table read by the kernel's unique mount IDs: each change lists the IDs and
// describes only the mounts that are new.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/mounts/KernelMounts.h"
#include "platform/linux/mounts/MountSource.h"

namespace platform::linux_impl {

// The volumes among the mounts that the kernel lists by unique ID, ascending by ID;
// `allIds`, when given, gets every mount's ID, ascending.
std::optional<std::vector<MountEntry>> readVolumeTable(KernelMounts& kernel, uid_t self,
                                                       std::vector<uint64_t>* allIds = nullptr);

class KernelMountSource : public MountSource {
 public:
  explicit KernelMountSource(uid_t self) : m_uid(self) {}

  bool Read() override;
  std::optional<std::vector<MountChange>> Changes() override;
  std::optional<MountFacts> MountOf(int fd) const override;
  bool UsesUniqueIds() const override { return true; }

 private:
  uid_t m_uid;
  KernelMounts m_kernel;
  std::vector<uint64_t> m_ids;  // every mount's unique ID, ascending
};

}  // namespace platform::linux_impl
