#include "platform/linux/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PathNames.h"
#include "platform/linux/base/Leftovers.h"
#include "platform/linux/base/TemporaryNames.h"
#include "platform/linux/mounts/OpenMountSource.h"

namespace platform::linux_impl {
namespace {

std::string osError(const std::string& what) { return what + ": " + strerror(errno); }

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

bool hasOption(const std::string& options, const char* wanted) {
  for (size_t pos = 0; pos <= options.size();) {
    size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    if (options.compare(pos, end - pos, wanted) == 0) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

int AtomicFileCalls::fsync(int fd) { return ::fsync(fd); }

int AtomicFileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }

AtomicFileCalls& AtomicFileCalls::system() {
  static AtomicFileCalls calls;
  return calls;
}

void AtomicFileWriter::syncFolder(const std::string& folder) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    m_calls.fsync(dir);
    close(dir);
  }
}

int openUnnamedBeside(const std::string& path) {
  return open(parentFolder(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

bool nameUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string& error,
                         AtomicFileCalls& calls) {
  AtomicFileWriter writer(/*deferFlushWhereSafe=*/false, calls);
  return writer.replace(path, data, error);
}

bool renameOrdersData(const std::string& fstype, const std::string& options) {
  if (fstype == "tmpfs") return true;
  if (fstype != "ext4" && fstype != "ext3") return false;
  return !hasOption(options, "data=writeback") && !hasOption(options, "noauto_da_alloc");
}

AtomicFileWriter::~AtomicFileWriter() { flush(); }

bool AtomicFileWriter::renameKeepsDataOrder(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  auto known = m_ordered.find(st.st_dev);
  if (known != m_ordered.end()) return known->second;
  const auto mount = fileMountSource().MountOf(fd);
  const bool ordered = mount && renameOrdersData(mount->fstype, mount->fsOptions);
  m_ordered.emplace(st.st_dev, ordered);
  return ordered;
}

bool AtomicFileWriter::replace(const std::string& path, const std::string& data, std::string& error) {
  const std::string tmp = writerTemporaryPath(path);
  removeStaleTemporaries(path);
  // The data go to an unnamed file that gets a name only once it is whole, so a writer
  // killed half-way leaves nothing behind; a named one where unnamed files are unknown.
  int fd = openUnnamedBeside(path);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = osError(tmp);
    return false;
  }
  // Keep the mode of the file being replaced, so a private file stays private. A link is
  // replaced, not its target, so the target's mode is none of the new file's business (a
  // planted link to a setuid or world-writable file must not lend it its mode).
  struct stat old{};
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  const bool deferred = m_deferWhereSafe && renameKeepsDataOrder(fd);
  if (!writeAll(fd, data.data(), data.size()) || (!deferred && m_calls.fsync(fd) != 0) ||
      (unnamed && !nameUnnamed(fd, tmp))) {
    error = osError(tmp);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (m_calls.rename(tmp.c_str(), path.c_str()) != 0) {
    error = osError(path);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (deferred) {
    m_pending.push_back({fd, parentFolder(path)});
    return true;
  }
  close(fd);
  // The rename itself must reach the disk too.
  syncFolder(parentFolder(path));
  return true;
}

void AtomicFileWriter::flush() {
  for (const Pending& p : m_pending) {
    m_calls.fsync(p.fd);
    close(p.fd);
  }
  // Each folder once, after all of its files.
  for (size_t i = 0; i < m_pending.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = m_pending[j].folder == m_pending[i].folder;
    if (!seen) syncFolder(m_pending[i].folder);
  }
  m_pending.clear();
}

}  // namespace platform::linux_impl
