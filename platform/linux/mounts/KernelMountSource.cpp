#include "platform/linux/mounts/KernelMountSource.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/linux/mounts/MountinfoSource.h"

namespace platform::linux_impl {
namespace {

std::optional<std::vector<uint64_t>> listSorted(KernelMounts& kernel) {
  auto ids = kernel.list();
  if (ids && !std::is_sorted(ids->begin(), ids->end())) std::sort(ids->begin(), ids->end());
  return ids;
}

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
    const VolumeKind kind = volumeKind(volumeKind(mount->fstype, mount->fsOptions, self, isBlock), mount->root);
    if (kind == VolumeKind::None) continue;
    volumes.push_back(MountEntry{mount->id, mount->devno, std::move(mount->source), std::move(mount->target),
                                 std::move(mount->fstype), std::move(mount->root), kind == VolumeKind::Network});
  }
}

bool byId(const MountEntry& a, uint64_t id) { return a.id < id; }

}  // namespace

std::optional<std::vector<MountEntry>> readVolumeTable(KernelMounts& kernel, uid_t self,
                                                       std::vector<uint64_t>* allIds) {
  auto ids = listSorted(kernel);
  if (!ids) return std::nullopt;
  std::vector<MountEntry> volumes;
  describeVolumes(kernel, self, *ids, volumes);
  if (allIds) *allIds = std::move(*ids);
  return volumes;
}

bool KernelMountSource::Read() {
  std::vector<uint64_t> ids;
  auto table = readVolumeTable(m_kernel, m_uid, &ids);
  if (!table) return false;
  m_volumes = std::move(*table);
  m_ids = std::move(ids);
  return true;
}

std::optional<std::vector<MountChange>> KernelMountSource::Changes() {
  auto ids = listSorted(m_kernel);
  if (!ids) return std::nullopt;
  MountIdChanges diff = diffMountIds(m_ids, *ids);
  m_ids = std::move(*ids);
  std::vector<MountChange> changes;
  for (uint64_t id : diff.gone) {
    auto it = std::lower_bound(m_volumes.begin(), m_volumes.end(), id, byId);
    if (it == m_volumes.end() || it->id != id) continue;  // not a volume
    changes.push_back({MountChange::Unmounted, std::move(*it)});
    m_volumes.erase(it);
  }
  if (!diff.added.empty()) {
    std::vector<MountEntry> added;
    describeVolumes(m_kernel, m_uid, diff.added, added);
    for (MountEntry& entry : added) {
      auto it = std::lower_bound(m_volumes.begin(), m_volumes.end(), entry.id, byId);
      m_volumes.insert(it, entry);
      changes.push_back({MountChange::Mounted, std::move(entry)});
    }
  }
  return changes;
}

std::optional<MountFacts> KernelMountSource::MountOf(int fd) const {
  // The kernel describes the file's own mount directly; parsing the whole mount table
  // instead would cost time and memory in proportion to the table (thousands of entries on
  // some desktops), on the way to a launch.
  if (auto id = KernelMounts::mountIdOf(fd)) {
    if (auto mount = KernelMounts().describe(*id)) return MountFacts{std::move(mount->fstype), std::move(mount->fsOptions)};
  }
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return mountOfDevice(st.st_dev);
}

}  // namespace platform::linux_impl
