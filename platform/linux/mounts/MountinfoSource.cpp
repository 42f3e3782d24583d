/*
 * Reads mountinfo into memory, lets libmount parse it and keeps only the entries that classify as
 * volumes. Read and Changes both go through readVolumeTable and share the stored volumes and the
 * cache of block-device answers. They replace the stored volumes only after a successful reading,
 * so a failure leaves the last list in place. MountOf uses neither of these: it parses the table
 * anew for the device number of the given file.
 */
#include "platform/linux/mounts/MountinfoSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/base/UniqueFd.h"
#include "platform/linux/mounts/LibraryHandles.h"

namespace platform::linux_impl {

std::optional<std::vector<MountEntry>> readVolumeTable(const std::string& mountinfoPath, uid_t self,
                                                       BlockSourceCache* cache) {
  MountTablePtr table(mnt_new_table());
  if (!table) return std::nullopt;
  // The table is read whole, in large reads, and parsed from memory: /proc reports no size,
  // so a stdio stream would read it 1 KiB at a time. This read sits on the way from plug-in
  // to launch.
  std::string text;
  UniqueFd fd(open(mountinfoPath.c_str(), O_RDONLY | O_CLOEXEC));
  const bool opened = static_cast<bool>(fd);
  if (fd) {
    char chunk[64 * 1024];
    ssize_t got = 0;
    while ((got = read(fd.get(), chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    // A partial table must not be parsed, because the entries missing from it would look like
    // unmounts.
    if (got < 0) return std::nullopt;
    fd.reset();
  }
  bool parsed = false;
  if (!text.empty()) {
    // The stream reads straight from `text`, which therefore has to stay alive and unchanged until
    // parsing is done.
    FilePtr file(fmemopen(text.data(), text.size(), "r"));
    parsed = file && mnt_table_parse_stream(table.get(), file.get(), mountinfoPath.c_str()) == 0;
  }
  // If open failed, its errno is left for the caller. Otherwise a code is set here, as neither an
  // empty read nor a parse failure is certain to set one.
  if (!parsed) {
    if (opened) errno = text.empty() ? ENODATA : EINVAL;  // read, but empty or no table
    return std::nullopt;
  }
  std::vector<MountEntry> volumes;
  BlockSourceCache seen;
  MountIterPtr iter(mnt_new_iter(MNT_ITER_FORWARD));
  libmnt_fs* fs = nullptr;
  while (iter && mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
    const char* source = mnt_fs_get_source(fs);
    const char* target = mnt_fs_get_target(fs);
    const char* type = mnt_fs_get_fstype(fs);
    if (!source || !target || !type) continue;
    const char* options = mnt_fs_get_fs_options(fs);
    const dev_t devno = mnt_fs_get_devno(fs);
    // One stat per source and file system, not per entry: thousands of bind mounts of one
    // disk would otherwise cost thousands of stat calls on every change.
    auto isBlock = [&] {
      // This table's answers are tried first, then those of the last reading, and only then stat.
      // Three bind mounts of one disk cost a single stat at the first reading and none at the
      // next.
      auto key = std::make_pair(devno, std::string(source));
      if (auto it = seen.find(key); it != seen.end()) return it->second;
      auto cached = cache ? cache->find(key) : BlockSourceCache::iterator{};
      const bool answer = cache && cached != cache->end() ? cached->second : isBlockDeviceNode(source);
      seen.emplace(std::move(key), answer);
      return answer;
    };
    const char* root = mnt_fs_get_root(fs);
    // The inner call classifies by type, owner and source, and the outer one drops local mounts of
    // a sub-folder. libmount may return null for options or root, and both become empty strings.
    const VolumeKind kind = volumeKind(volumeKind(type, options ? options : "", self, isBlock), root ? root : "");
    if (kind == VolumeKind::None) continue;
    MountEntry e;
    e.id = static_cast<uint64_t>(mnt_fs_get_id(fs));
    e.devno = devno;
    e.source = source;
    e.target = target;
    e.fstype = type;
    if (root) e.root = root;
    e.network = kind == VolumeKind::Network;
    volumes.push_back(std::move(e));
  }
  // Replacing the cache rather than merging drops sources that have left the table, so a later
  // mount with the same key is checked again.
  if (cache) *cache = std::move(seen);
  sortByMountId(volumes);
  return volumes;
}

// Searching backward finds the latest entry for the device. Pseudo file systems are found too,
// because no volume filter applies here.
std::optional<MountFacts> mountOfDevice(dev_t device, const std::string& mountinfoPath) {
  MountTablePtr table(mnt_new_table_from_file(mountinfoPath.c_str()));
  if (!table) return std::nullopt;
  libmnt_fs* fs = mnt_table_find_devno(table.get(), device, MNT_ITER_BACKWARD);
  if (!fs) return std::nullopt;
  const char* type = mnt_fs_get_fstype(fs);
  const char* options = mnt_fs_get_fs_options(fs);
  return MountFacts{type ? type : "", options ? options : ""};
}

bool MountinfoSource::Read() {
  auto table = readVolumeTable(m_path, m_uid, &m_blockSources);
  if (!table) return false;
  m_volumes = std::move(*table);
  return true;
}

std::optional<std::vector<MountChange>> MountinfoSource::Changes() {
  auto now = readVolumeTable(m_path, m_uid, &m_blockSources);
  if (!now) return std::nullopt;
  // The diff needs the old list, so it must run before the move on the next line.
  std::vector<MountChange> changes = diffMountTables(m_volumes, *now);
  m_volumes = std::move(*now);
  return changes;
}

std::optional<MountFacts> MountinfoSource::MountOf(int fd) const {
  struct stat st{};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return mountOfDevice(st.st_dev, m_path);
}

}  // namespace platform::linux_impl
